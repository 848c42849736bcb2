/*
 * Offers the audio player to the desktop's media controls over D-Bus. Once exportOn has registered
 * the object, each reported player state goes through onState, which either sets up a new item or
 * looks for a seek, and then through publish, which sends the properties that changed. Calls from
 * the desktop arrive through the two adaptors, are checked against the current state and go to the
 * player's owner in the registry. Playback state is read afresh for each answer; only the track
 * id, the art and the last published values are kept here.
 */
#include "desktop/mprisservice.h"

#include "components/imageloader.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "desktop/mprismetadata.h"
#include "desktop/mprisplayeradaptor.h"
#include "desktop/mprisrootadaptor.h"
#include "providers/audioproviders.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace mirelune {

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Farther than the engine's position reports drift between two state changes.
constexpr qint64 kSeekJumpMs = 1500;
// Width and height asked of the image loader. The file name of a written image holds no size, so
// files already on disk keep their old size if this changes.
constexpr int kArtSize = 256;

} // namespace

QString MprisService::serviceName()
{
    return QStringLiteral("org.mpris.MediaPlayer2.mirelune");
}

// MPRIS fixes this path, and clients look for the player there.
QString MprisService::objectPath()
{
    return QStringLiteral("/org/mpris/MediaPlayer2");
}

QString MprisService::desktopEntryName()
{
    return QStringLiteral("app.mirelune.Mirelune");
}

QStringList MprisService::uriSchemes()
{
    return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("icy"), QStringLiteral("icyx"),
            QStringLiteral("file")};
}

QStringList MprisService::mimeTypes()
{
    return {QStringLiteral("audio/x-scpls"),
            QStringLiteral("audio/x-mpegurl"),
            QStringLiteral("audio/mpegurl"),
            QStringLiteral("application/vnd.apple.mpegurl"),
            QStringLiteral("application/x-mpegurl"),
            QStringLiteral("application/xspf+xml"),
            QStringLiteral("audio/mpeg"),
            QStringLiteral("audio/aac"),
            QStringLiteral("audio/ogg"),
            QStringLiteral("audio/opus")};
}

MprisService::MprisService(ServiceRegistry &registry, QString artFolder, QObject *parent)
    : QObject(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_artFolder(std::move(artFolder))
{
    // Both adaptors are children of this object, which deletes them. They must exist before
    // registerObject exports the object's adaptors.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    m_trackId = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
    m_sincePosition.start();
}

MprisService::~MprisService()
{
    if (m_bus)
        m_bus->unregisterObject(objectPath());
}

bool MprisService::exportOn(QDBusConnection bus)
{
    // Registration comes first, so that on failure nothing is listened to and m_bus stays empty,
    // which keeps publish and the destructor from using the bus.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcApp).noquote() << QStringLiteral("media controls not offered: ") + bus.lastError().message();
        return false;
    }
    m_bus = bus;
    m_watcher->listen(audioPlayerProvider,
                      [this](const PlayerState &prev, const PlayerState &next) { onState(prev, next); });
    if (const std::shared_ptr<ImageLoader> loader = m_registry.read(imageLoaderProvider)) {
        connect(loader.get(), &ImageLoader::imageReady, this, [this](const QString &url) {
            if (url == m_artUrl)
                updateArt();
        });
    }
    // Publishes what is already playing. On a first export m_trackNumber is 0, so a station chosen
    // earlier gets its track id and art although both arguments are the same state.
    onState(state(), state());
    return true;
}

PlayerState MprisService::state() const
{
    return m_registry.read(audioPlayerProvider);
}

QString MprisService::playbackStatus() const
{
    return mprisPlaybackStatus(state().status);
}

QVariantMap MprisService::metadata() const
{
    return mprisMetadata(state(), m_trackId, m_artFile);
}

double MprisService::volume() const
{
    return state().volume;
}

void MprisService::setVolume(double volume)
{
    // std::clamp would let NaN through, as every comparison with it is false. Infinite values are
    // dropped here too, not clamped.
    if (!std::isfinite(volume))
        return;
    // Louder than full is not offered; a negative volume is silence.
    m_registry.owner(audioPlayerProvider)->setVolume(std::clamp(volume, 0.0, 1.0));
}

qlonglong MprisService::positionUs() const
{
    const std::optional<std::chrono::milliseconds> position = state().position;
    return position ? qlonglong(position->count()) * 1000 : 0;
}

bool MprisService::hasItem() const
{
    return state().station.has_value();
}

bool MprisService::canSkip() const
{
    return hasItem() && m_registry.owner(audioPlayerProvider)->canSkip();
}

// seekTo and setPosition read the duration without a check of their own, so this must stay false
// when there is none.
bool MprisService::canSeek() const
{
    return state().liveDvrAvailable() && state().duration.has_value();
}

void MprisService::next()
{
    if (canSkip())
        m_registry.owner(audioPlayerProvider)->skipToNext();
}

void MprisService::previous()
{
    if (canSkip())
        m_registry.owner(audioPlayerProvider)->skipToPrevious();
}

void MprisService::pause()
{
    // Loading is reported to the desktop as playing, so it has to be pausable too.
    const PlayStatus status = state().status;
    if (status == PlayStatus::playing || status == PlayStatus::loading)
        m_registry.owner(audioPlayerProvider)->pause();
}

void MprisService::playPause()
{
    if (hasItem())
        m_registry.owner(audioPlayerProvider)->pauseOrResume();
}

void MprisService::stop()
{
    if (hasItem())
        m_registry.owner(audioPlayerProvider)->stop();
}

void MprisService::play()
{
    if (state().status == PlayStatus::paused)
        m_registry.owner(audioPlayerProvider)->resume();
}

void MprisService::seekBy(qlonglong offsetUs)
{
    if (!canSeek())
        return;
    // The offset is in microseconds, the state in milliseconds: at 60000 ms an offset of -5000000
    // gives 55000 ms. A missing position counts as 0, and seekTo limits the result.
    seekTo(state().position.value_or(std::chrono::milliseconds(0)).count() + offsetUs / 1000);
}

void MprisService::setPosition(const QString &trackId, qlonglong positionUs)
{
    // A position for another item, or outside this one, is ignored as the interface asks.
    if (!canSeek() || trackId != m_trackId || positionUs < 0 || positionUs / 1000 > state().duration->count())
        return;
    seekTo(positionUs / 1000);
}

void MprisService::seekTo(qint64 positionMs)
{
    // Past either end of the live window is its start or the live edge.
    const qint64 target = std::clamp<qint64>(positionMs, 0, state().duration->count());
    m_registry.owner(audioPlayerProvider)->seek(std::chrono::milliseconds(target));
}

void MprisService::onState(const PlayerState &prev, const PlayerState &next)
{
    // Both the station and its play URL must match; a station whose URL changes counts as a new
    // item.
    const bool sameItem = prev.station && next.station && prev.station->stationuuid == next.station->stationuuid &&
                          prev.station->playUrl() == next.station->playUrl();
    if (!sameItem || m_trackNumber == 0) {
        if (next.station) {
            // A station played again later gets a new number, so a SetPosition still carrying the
            // earlier id is ignored.
            ++m_trackNumber;
            m_trackId = QStringLiteral("/app/mirelune/track/") + QString::number(m_trackNumber);
        } else {
            m_trackId = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
        }
        m_artUrl = next.station ? next.station->favicon : QString();
        // Cleared before updateArt, which may return without a file; otherwise the previous
        // station's image would stay on show.
        m_artFile.clear();
        // This may publish by itself when the image is already on disk, so the track id must be
        // set by now. The publish below then finds nothing left to send.
        updateArt();
    } else {
        noticeSeek(prev, next);
    }
    publish();
}

void MprisService::noticeSeek(const PlayerState &prev, const PlayerState &next)
{
    // An unchanged position returns before the clock restarts, so the elapsed time keeps counting
    // from the last change.
    if (!next.position || !prev.position || next.position == prev.position)
        return;
    // Compares the new position with where playback should be by now. From 10000 ms, playing for
    // 1000 ms, 11000 is expected: 11200 is drift, while 41000 is a jump and emits 41000000
    // microseconds. Outside playing the position is expected to stand still.
    const qint64 elapsed = prev.status == PlayStatus::playing ? m_sincePosition.elapsed() : 0;
    m_sincePosition.restart();
    const qint64 expected = prev.position->count() + elapsed;
    if (std::abs(next.position->count() - expected) > kSeekJumpMs)
        Q_EMIT seeked(qlonglong(next.position->count()) * 1000);
}

void MprisService::updateArt()
{
    if (m_artUrl.isEmpty() || m_artFolder.isEmpty())
        return;
    // Hashing the URL gives a valid file name for any address and the same name each time, so an
    // image written once is found again without the loader.
    const QString file =
        m_artFolder + QLatin1Char('/') +
        QString::fromLatin1(QCryptographicHash::hash(m_artUrl.toUtf8(), QCryptographicHash::Sha256).toHex()) +
        QStringLiteral(".png");
    if (!QFile::exists(file)) {
        const std::shared_ptr<ImageLoader> loader = m_registry.read(imageLoaderProvider);
        const QPixmap image = loader ? loader->image(m_artUrl, QSize(kArtSize, kArtSize), 1.0) : QPixmap();
        // Not loaded yet: imageReady brings us back.
        if (image.isNull())
            return;
        // Written whole under a temporary name, so the desktop never reads half an image; a station's own bytes
        // are never handed on, only what was decoded from them.
        QSaveFile out(file);
        // The order matters: the folder must exist before the file opens, and commit comes last
        // because it moves the finished file into place. If a step fails, m_artFile is left as it
        // was.
        if (!QDir().mkpath(m_artFolder) || !out.open(QIODevice::WriteOnly) || !image.toImage().save(&out, "PNG") ||
            !out.commit()) {
            qCWarning(lcApp).noquote() << QStringLiteral("station image not written for the media controls: ") +
                                              out.errorString();
            return;
        }
    }
    m_artFile = file;
    // The image can arrive long after onState published the item, so the metadata is sent again
    // with its art.
    publish();
}

void MprisService::publish()
{
    if (!m_bus)
        return;
    // Position is left out because MPRIS does not announce it this way: clients read it when they
    // need it and learn of jumps from Seeked.
    const QVariantMap now{
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("Volume"), volume()},
        {QStringLiteral("CanGoNext"), canSkip()},
        {QStringLiteral("CanGoPrevious"), canSkip()},
        {QStringLiteral("CanPlay"), hasItem()},
        {QStringLiteral("CanPause"), hasItem()},
        {QStringLiteral("CanSeek"), canSeek()},
    };
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A key not yet published yields an invalid QVariant, which differs from any real value,
        // so the first call sends all eight. Metadata is compared and sent whole.
        if (m_published.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    m_published = now;
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(objectPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The empty list names properties that changed without their value being sent; here the values
    // always go along.
    signal << kPlayerInterface << changed << QStringList();
    m_bus->send(signal);
}

} // namespace mirelune
