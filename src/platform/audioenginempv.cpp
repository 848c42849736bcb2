#include "platform/audioenginempv.h"

#include "core/logging.h"
#include "core/singleflight.h"
#include "core/stationtext.h"
#include "platform/mpvlibrary.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QUrlQuery>

#include <mpv/client.h>

#include <clocale>
#include <cmath>

namespace mirelune {

namespace {

enum PropertyId : uint64_t {
    kTimePos = 1,
    kDuration,
    kIcyTitle,
    kPausedForCache,
    kSeeking,
    kCacheState,
    kMetadata,
    kFileFormat,
    kCacheDuration,
};

// Marks the reply of a seek that holds the start, apart from the property ids above.
constexpr uint64_t kHeldSeekReply = 0x100;

// Debian's bundle of the certificate authorities the system trusts.
constexpr const char *kSystemAuthorities = "/etc/ssl/certs/ca-certificates.crt";

// Station addresses come from outside; libmpv also understands its own pseudo-protocols (edl://, av://,
// memory://, ...) which must never be reachable through them.
bool isAllowedSource(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file");
}

AudioSourceError::Kind kindOf(int mpvError)
{
    switch (mpvError) {
    case MPV_ERROR_UNKNOWN_FORMAT:
    case MPV_ERROR_NOTHING_TO_PLAY:
    case MPV_ERROR_UNSUPPORTED:
    case MPV_ERROR_AO_INIT_FAILED:
        return AudioSourceError::Kind::unplayable;
    default:
        return AudioSourceError::Kind::unreachable;
    }
}

qint64 toMs(double seconds)
{
    return std::llround(seconds * 1000.0);
}

const mpv_node *member(const mpv_node &map, const char *key)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i) {
        if (qstrcmp(map.u.list->keys[i], key) == 0)
            return &map.u.list->values[i];
    }
    return nullptr;
}

std::optional<double> number(const mpv_node &map, const char *key)
{
    const mpv_node *value = member(map, key);
    if (value && value->format == MPV_FORMAT_DOUBLE)
        return value->u.double_;
    return std::nullopt;
}

// The value of a tag in a new chain's metadata, given what libmpv reported before. Measured with mpv 0.35 and
// FFmpeg 5.1: for Ogg Opus, FFmpeg keeps the tags of every chain and joins them with ';' ("A;B" after chains with A
// and B); for Ogg Vorbis the new chain's tags replace the old ones (one that the chain lacks keeps its old value, as
// libmpv merges them). `grew` tells whether `current` is `previous` plus one more chain's value.
QString newestTag(const QString &previous, const QString &current, bool &grew)
{
    grew = !previous.isEmpty() && current.size() > previous.size() + 1 && current.startsWith(previous) &&
           current.at(previous.size()) == QLatin1Char(';');
    return grew ? current.mid(previous.size() + 1) : current;
}

} // namespace

MpvAudioEngine::SourceShape MpvAudioEngine::shapeOf(const QUrl &url)
{
    if (url.isLocalFile())
        return SourceShape::file;
    if (url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive))
        return SourceShape::window;
    return SourceShape::stream;
}

MpvAudioEngine::MpvAudioEngine(QObject *parent) : MpvAudioEngine(Options{}, parent) {}

MpvAudioEngine::MpvAudioEngine(Options options, QObject *parent) : AudioEngine(parent), m_options(std::move(options))
{
    m_windowQuiet.setSingleShot(true);
    m_windowQuiet.setInterval(kLiveEdgeQuiet);
    connect(&m_windowQuiet, &QTimer::timeout, this, &MpvAudioEngine::finishOpeningWindow);
    m_liveSeekGuard.setSingleShot(true);
    m_liveSeekGuard.setInterval(kLiveSeekWait);
    connect(&m_liveSeekGuard, &QTimer::timeout, this, &MpvAudioEngine::finishSeekToLive);
}

bool MpvAudioEngine::ensureHandle()
{
    // libmpv starts with the first source, so a window that is only browsed never pays for the player.
    if (m_mpv)
        return true;
    // One attempt: a player that cannot start is not retried on every call.
    if (m_disposed || m_startFailed)
        return false;
    m_startFailed = true;

    // libmpv refuses to start under a locale whose decimal separator is not a dot; QCoreApplication sets the
    // locale from the environment, so this must happen after it exists.
    std::setlocale(LC_NUMERIC, "C");
    m_lib = MpvLibrary::instance();
    if (!m_lib)
        return false;
    m_mpv = m_lib->create();
    if (!m_mpv) {
        qCWarning(lcPlayback) << "libmpv: could not create a player";
        return false;
    }
    const auto set = [this](const char *name, const QByteArray &value) { setOption(name, value); };
    set("vid", "no");
    set("audio-display", "no");
    set("terminal", "no");
    set("idle", "yes");
    // Never run helper programs or user scripts on a URL from the catalogue.
    set("ytdl", "no");
    set("load-scripts", "no");
    set("input-default-bindings", "no");
    set("audio-client-name", "Mirelune");
    set("stream-lavf-o", "reconnect_streamed=1");
    if (!m_options.cacheDir.isEmpty())
        set("cache-dir", m_options.cacheDir);
    // The cache file is unlinked as soon as it is open (libmpv's default, made explicit): a crash leaves nothing.
    set("cache-unlink-files", "immediate");
    set("volume-max", "100");
    // libmpv checks certificates only where asked (see setUrl), against the system's authorities.
    if (QFile::exists(QString::fromLatin1(kSystemAuthorities)))
        set("tls-ca-file", kSystemAuthorities);
    if (!m_options.audioOutput.isEmpty())
        set("ao", m_options.audioOutput);
    if (m_lib->initialize(m_mpv) < 0) {
        qCWarning(lcPlayback) << "libmpv: could not initialise the player";
        m_lib->terminateDestroy(m_mpv);
        m_mpv = nullptr;
        return false;
    }
    m_lib->observeProperty(m_mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    m_lib->observeProperty(m_mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
    m_lib->observeProperty(m_mpv, kIcyTitle, "metadata/by-key/icy-title", MPV_FORMAT_STRING);
    m_lib->observeProperty(m_mpv, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    m_lib->observeProperty(m_mpv, kSeeking, "seeking", MPV_FORMAT_FLAG);
    m_lib->observeProperty(m_mpv, kCacheState, "demuxer-cache-state", MPV_FORMAT_NODE);
    // An Ogg station sends no ICY blocks: its titles are the TITLE and ARTIST comments of each chained stream,
    // which libmpv reports in "metadata" when the chain starts playing.
    m_lib->observeProperty(m_mpv, kMetadata, "metadata", MPV_FORMAT_NODE);
    m_lib->observeProperty(m_mpv, kFileFormat, "file-format", MPV_FORMAT_STRING);
    m_lib->observeProperty(m_mpv, kCacheDuration, "demuxer-cache-duration", MPV_FORMAT_DOUBLE);
    setFlag("pause", true);
    double percent = m_volume * 100.0;
    m_lib->setProperty(m_mpv, "volume", MPV_FORMAT_DOUBLE, &percent);
    applySpeed();
    m_lib->setWakeupCallback(m_mpv, &MpvAudioEngine::onWakeup, this);
    m_startFailed = false;
    return true;
}

MpvAudioEngine::~MpvAudioEngine()
{
    dispose();
}

void MpvAudioEngine::dispose()
{
    m_disposed = true;
    if (!m_mpv)
        return;
    mpv_handle *handle = std::exchange(m_mpv, nullptr);
    m_lib->setWakeupCallback(handle, nullptr, nullptr);
    m_lib->terminateDestroy(handle);
    failPending(AudioSourceError::Kind::replaced, QStringLiteral("the player was closed"));
}

void MpvAudioEngine::onWakeup(void *context)
{
    auto *self = static_cast<MpvAudioEngine *>(context);
    if (!self->m_drainQueued.exchange(true))
        QMetaObject::invokeMethod(self, &MpvAudioEngine::drain, Qt::QueuedConnection);
}

void MpvAudioEngine::drain()
{
    m_drainQueued = false;
    QPointer<MpvAudioEngine> guard(this);
    while (guard && m_mpv) {
        mpv_event *event = m_lib->waitEvent(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

void MpvAudioEngine::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        const auto *data = static_cast<const mpv_event_start_file *>(event.data);
        m_currentEntryId = data->playlist_entry_id;
        m_bufferedAhead.reset();
        if (m_pendingLoad && m_pendingEntryId < 0)
            m_pendingEntryId = m_currentEntryId;
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        if (m_pendingLoad && m_pendingEntryId == m_currentEntryId && m_shape == SourceShape::window) {
            // Reading starts at the oldest segment; playing starts at live once the reading has caught up.
            m_openingWindow = true;
            m_windowWait.start();
            m_windowQuiet.start();
            m_hasFile = true;
            break;
        }
        if (m_pendingLoad && m_pendingEntryId == m_currentEntryId) {
            m_hasFile = true;
            completePendingLoad();
            return;
        }
        m_hasFile = true;
        break;
    case MPV_EVENT_SEEK:
        if (m_heldSeek == HeldSeek::issued)
            m_heldSeek = HeldSeek::running;
        break;
    case MPV_EVENT_COMMAND_REPLY:
        // A held seek that libmpv refused never restarts: playback starts where the file opened.
        if (event.reply_userdata == kHeldSeekReply && event.error < 0 && m_heldSeek != HeldSeek::none) {
            qCWarning(lcPlayback) << "libmpv: the start position was refused:" << m_lib->errorString(event.error);
            m_heldSeek = HeldSeek::none;
            m_started = m_hasFile;
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        // A restart from before the held seek began (the opening at 0:00) does not count.
        if (m_heldSeek == HeldSeek::issued)
            break;
        m_heldSeek = HeldSeek::none;
        m_started = true;
        m_seeking = false;
        break;
    case MPV_EVENT_END_FILE: {
        const auto *data = static_cast<const mpv_event_end_file *>(event.data);
        const qint64 id = data->playlist_entry_id;
        const int reason = data->reason;
        const int error = data->error;
        if (id == m_currentEntryId) {
            m_hasFile = false;
            m_started = false;
            m_heldSeek = HeldSeek::none;
            m_ended = reason == MPV_END_FILE_REASON_EOF;
        }
        if (m_pendingLoad && (id == m_pendingEntryId || m_pendingEntryId < 0)) {
            if (reason == MPV_END_FILE_REASON_REDIRECT) {
                // A playlist expanded into its entries: the first of them is what opens.
                m_pendingEntryId = -1;
                break;
            }
            m_loading = false;
            // State first: the failure wakes the waiting caller, which may act on the engine at once.
            updateState();
            if (reason == MPV_END_FILE_REASON_ERROR)
                failPending(kindOf(error), QString::fromUtf8(m_lib->errorString(error)));
            else if (reason == MPV_END_FILE_REASON_EOF)
                failPending(AudioSourceError::Kind::unplayable, QStringLiteral("the source ended before it opened"));
            else
                failPending(AudioSourceError::Kind::replaced, QStringLiteral("loading was stopped"));
            return;
        }
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE:
        handleProperty(event);
        return;
    case MPV_EVENT_SHUTDOWN:
        dispose();
        return;
    default:
        return;
    }
    updateState();
}

void MpvAudioEngine::handleProperty(const mpv_event &event)
{
    const auto *property = static_cast<const mpv_event_property *>(event.data);
    const bool present = property->format != MPV_FORMAT_NONE && property->data;
    switch (event.reply_userdata) {
    case kTimePos:
        // Until a held seek lands, libmpv reports where the file opened.
        if (present && m_heldSeek == HeldSeek::none) {
            const qint64 position = toMs(*static_cast<const double *>(property->data));
            // Until the seek to live lands, libmpv still reports where reading began; that is no position to show.
            if (m_liveSeekTargetMs >= 0) {
                if (std::abs(position - m_liveSeekTargetMs) > kLiveSeekTolerance.count())
                    break;
                m_rawPositionMs = position;
                finishSeekToLive();
                break;
            }
            m_rawPositionMs = position;
            emitPosition(false);
        }
        break;
    case kDuration:
        // A window's length comes from its cached span instead.
        if (!present || m_shape != SourceShape::window) {
            std::optional<std::chrono::milliseconds> duration;
            if (present)
                duration = std::chrono::milliseconds(toMs(*static_cast<const double *>(property->data)));
            emitDuration(duration);
        }
        break;
    case kCacheState:
        if (m_shape == SourceShape::window && present)
            updateWindow(*static_cast<const mpv_node *>(property->data));
        break;
    case kIcyTitle: {
        std::optional<QString> title;
        if (present) {
            // libmpv hands the station's bytes on as they came (metadata-codepage does not apply to ICY titles),
            // so a Latin-1 station's title is decoded here.
            title = decodeStationText(*static_cast<char *const *>(property->data));
        }
        m_icyBlockTitle = title;
        updateTitle();
        break;
    }
    case kMetadata:
        takeComments(present && property->format == MPV_FORMAT_NODE ? static_cast<const mpv_node *>(property->data)
                                                                    : nullptr);
        updateTitle();
        break;
    case kFileFormat:
        m_ogg = present && qstrcmp(*static_cast<char *const *>(property->data), "ogg") == 0;
        updateTitle();
        break;
    case kPausedForCache:
        m_cacheStall = present && *static_cast<const int *>(property->data) != 0;
        updateState();
        break;
    case kCacheDuration:
        m_bufferedAhead.reset();
        if (present)
            m_bufferedAhead =
                std::chrono::milliseconds(std::llround(*static_cast<const double *>(property->data) * 1000.0));
        break;
    case kSeeking:
        m_seeking = present && *static_cast<const int *>(property->data) != 0;
        updateState();
        break;
    default:
        break;
    }
}

void MpvAudioEngine::emitPosition(bool force)
{
    if (m_rawPositionMs < 0)
        return;
    const qint64 ms =
        m_shape == SourceShape::window ? std::max<qint64>(0, m_rawPositionMs - m_windowStartMs) : m_rawPositionMs;
    // Every audio chunk moves time-pos; a report per quarter second is plenty, the playhead interpolates between
    // them. Backward moves (seeks) are always reported.
    if (force || m_lastPositionMs < 0 || ms < m_lastPositionMs || ms - m_lastPositionMs >= 250) {
        m_lastPositionMs = ms;
        Q_EMIT positionChanged(std::chrono::milliseconds(ms));
    }
}

void MpvAudioEngine::emitDuration(std::optional<std::chrono::milliseconds> duration)
{
    if (duration == m_duration)
        return;
    m_duration = duration;
    Q_EMIT durationChanged(duration);
}

void MpvAudioEngine::updateWindow(const mpv_node &cacheState)
{
    const mpv_node *ranges = member(cacheState, "seekable-ranges");
    if (!ranges || ranges->format != MPV_FORMAT_NODE_ARRAY)
        return;
    // After a seek outside the cache libmpv may hold two spans; the one being played (else the newest) counts.
    std::optional<std::pair<qint64, qint64>> chosen;
    bool chosenPlays = false;
    for (int i = 0; i < ranges->u.list->num; ++i) {
        const mpv_node &range = ranges->u.list->values[i];
        const std::optional<double> start = number(range, "start");
        const std::optional<double> end = number(range, "end");
        if (!start || !end)
            continue;
        const std::pair<qint64, qint64> span{toMs(*start), toMs(*end)};
        const bool plays = m_rawPositionMs >= span.first && m_rawPositionMs <= span.second;
        if (!chosen || (plays && !chosenPlays) || (plays == chosenPlays && span.second > chosen->second)) {
            chosen = span;
            chosenPlays = plays;
        }
    }
    if (!chosen)
        return;
    const bool grew = chosen->second > m_windowEndMs;
    const bool startMoved = chosen->first != m_windowStartMs;
    m_windowStartMs = chosen->first;
    m_windowEndMs = chosen->second;
    if (m_openingWindow) {
        if (m_windowWait.elapsed() >= kLiveEdgeWait.count())
            finishOpeningWindow();
        else if (grew)
            m_windowQuiet.start();
        return;
    }
    // The length moves with every packet; a quarter second is the resolution anything shows.
    const auto length = std::chrono::milliseconds(m_windowEndMs - m_windowStartMs);
    if (!m_duration || startMoved || std::chrono::abs(length - *m_duration) >= std::chrono::milliseconds(250))
        emitDuration(length);
    if (startMoved)
        emitPosition(true);
}

void MpvAudioEngine::finishOpeningWindow()
{
    if (!m_openingWindow)
        return;
    m_openingWindow = false;
    m_windowQuiet.stop();
    if (m_mpv && m_windowEndMs >= 0) {
        const qint64 liveEdge = std::max(m_windowStartMs, m_windowEndMs - qint64(kLiveEdgeMargin.count()));
        const QByteArray seconds = QByteArray::number(static_cast<double>(liveEdge) / 1000.0, 'f', 3);
        const char *command[] = {"seek", seconds.constData(), "absolute", nullptr};
        m_lib->command(m_mpv, command);
        emitDuration(std::chrono::milliseconds(m_windowEndMs - m_windowStartMs));
        // Opened once playing from live: a busy machine may take a while to land the seek.
        m_liveSeekTargetMs = liveEdge;
        m_liveSeekGuard.start();
        return;
    }
    completePendingLoad();
}

void MpvAudioEngine::completePendingLoad()
{
    m_loading = false;
    auto outcome = std::exchange(m_pendingLoad, nullptr);
    updateState();
    if (outcome)
        outcome->setDone();
}

void MpvAudioEngine::finishSeekToLive()
{
    if (m_liveSeekTargetMs < 0)
        return;
    m_liveSeekTargetMs = -1;
    m_liveSeekGuard.stop();
    emitPosition(false);
    completePendingLoad();
}

void MpvAudioEngine::takeComments(const mpv_node *metadata)
{
    QString title, artist;
    if (metadata && metadata->format == MPV_FORMAT_NODE_MAP) {
        const mpv_node_list *map = metadata->u.list;
        for (int i = 0; i < map->num; ++i) {
            if (map->values[i].format != MPV_FORMAT_STRING)
                continue;
            if (qstricmp(map->keys[i], "title") == 0)
                title = QString::fromUtf8(map->values[i].u.string);
            else if (qstricmp(map->keys[i], "artist") == 0)
                artist = QString::fromUtf8(map->values[i].u.string);
        }
    }
    bool titleGrew = false, artistGrew = false;
    QString newTitle = newestTag(m_titleTag, title, titleGrew);
    QString newArtist = newestTag(m_artistTag, artist, artistGrew);
    // Where tags pile up, one that did not grow is one the new chain does not have.
    if (titleGrew && !artistGrew)
        newArtist.clear();
    if (artistGrew && !titleGrew)
        newTitle.clear();
    m_titleTag = title;
    m_artistTag = artist;
    newTitle = newTitle.trimmed();
    newArtist = newArtist.trimmed();
    if (newTitle.isEmpty() && newArtist.isEmpty())
        m_commentTitle.reset();
    else if (newTitle.isEmpty() || newArtist.isEmpty())
        m_commentTitle = newTitle.isEmpty() ? newArtist : newTitle;
    else
        m_commentTitle = newArtist + QStringLiteral(" - ") + newTitle;
}

void MpvAudioEngine::updateTitle()
{
    // Only an Ogg stream's comments count: an MP3 stream's ID3 tag, for one, names no station's song.
    const std::optional<QString> title = m_icyBlockTitle ? m_icyBlockTitle : m_ogg ? m_commentTitle : std::nullopt;
    if (title == m_icyTitle)
        return;
    m_icyTitle = title;
    Q_EMIT icyMetadataChanged(title);
}

void MpvAudioEngine::updateState()
{
    EnginePlayerState next;
    if (m_loading)
        next.processingState = ProcessingState::loading;
    else if (!m_hasFile)
        next.processingState = m_ended ? ProcessingState::completed : ProcessingState::idle;
    else if (!m_started || m_cacheStall || m_seeking)
        next.processingState = ProcessingState::buffering;
    else
        next.processingState = ProcessingState::ready;
    next.playing = m_wantPlay && next.processingState != ProcessingState::idle &&
                   next.processingState != ProcessingState::completed;
    if (next == m_state)
        return;
    m_state = next;
    Q_EMIT playerStateChanged(next);
}

void MpvAudioEngine::failPending(AudioSourceError::Kind kind, const QString &message)
{
    m_pendingEntryId = -1;
    m_openingWindow = false;
    m_windowQuiet.stop();
    m_liveSeekTargetMs = -1;
    m_liveSeekGuard.stop();
    if (auto outcome = std::exchange(m_pendingLoad, nullptr))
        outcome->setError(std::make_exception_ptr(AudioSourceError(kind, message)));
}

void MpvAudioEngine::setFlag(const char *name, bool value)
{
    if (!m_mpv)
        return;
    int flag = value ? 1 : 0;
    m_lib->setProperty(m_mpv, name, MPV_FORMAT_FLAG, &flag);
}

QCoro::Task<> MpvAudioEngine::setUrl(QUrl url)
{
    failPending(AudioSourceError::Kind::replaced, QStringLiteral("replaced by another source"));
    if (!ensureHandle())
        throw AudioSourceError(AudioSourceError::Kind::unplayable, QStringLiteral("the audio player is not available"));
    if (!url.isValid() || !isAllowedSource(url))
        throw AudioSourceError(AudioSourceError::Kind::unplayable,
                               QStringLiteral("unsupported address: ") + url.toDisplayString());
    auto outcome = std::make_shared<SharedOutcome<void>>();
    m_pendingLoad = outcome;
    m_pendingEntryId = -1;
    m_loading = true;
    m_started = false;
    m_ended = false;
    m_wantPlay = false;
    m_playedSinceLoad = false;
    m_heldSeek = HeldSeek::none;
    m_lastPositionMs = -1;
    m_rawPositionMs = -1;
    m_shape = shapeOf(url);
    m_windowStartMs = 0;
    m_windowEndMs = -1;
    applyCacheOptions(m_shape);
    // The service's own addresses (mirror, relay) carry the user's session: they go only to a server that proves who
    // it is. Station streams keep libmpv's default; they carry no secret, and many stations' certificates are broken.
    setOption("tls-verify", QUrlQuery(url).hasQueryItem(QStringLiteral("session")) ? "yes" : "no");
    setFlag("pause", true);

    const QByteArray target = url.isLocalFile() ? url.toLocalFile().toUtf8() : url.toEncoded();
    const char *command[] = {"loadfile", target.constData(), "replace", nullptr};
    mpv_node result{};
    const int rc = m_lib->commandRet(m_mpv, command, &result);
    if (rc < 0) {
        m_loading = false;
        failPending(kindOf(rc), QString::fromUtf8(m_lib->errorString(rc)));
    } else {
        if (result.format == MPV_FORMAT_NODE_MAP) {
            const mpv_node_list *map = result.u.list;
            for (int i = 0; i < map->num; ++i) {
                if (qstrcmp(map->keys[i], "playlist_entry_id") == 0 && map->values[i].format == MPV_FORMAT_INT64)
                    m_pendingEntryId = map->values[i].u.int64;
            }
        }
        m_lib->freeNodeContents(&result);
    }
    updateState();
    QCoro::Task<> opened = outcome->wait(outcome);
    co_await std::move(opened);
}

void MpvAudioEngine::play()
{
    m_wantPlay = true;
    m_playedSinceLoad = true;
    setFlag("pause", false);
    updateState();
}

void MpvAudioEngine::pause()
{
    m_wantPlay = false;
    setFlag("pause", true);
    updateState();
}

void MpvAudioEngine::stop()
{
    m_wantPlay = false;
    if (m_mpv) {
        const char *command[] = {"stop", nullptr};
        m_lib->command(m_mpv, command);
        setFlag("pause", true);
    }
    // Stopped means idle at once, also for a source still opening (libmpv reports the abandoned open later).
    m_loading = false;
    m_hasFile = false;
    m_started = false;
    m_ended = false;
    m_heldSeek = HeldSeek::none;
    updateState();
    failPending(AudioSourceError::Kind::replaced, QStringLiteral("loading was stopped"));
}

void MpvAudioEngine::setOption(const char *name, const QByteArray &value)
{
    if (m_lib->setOptionString(m_mpv, name, value.constData()) < 0)
        qCWarning(lcPlayback) << "libmpv: option not accepted:" << name << value;
}

void MpvAudioEngine::applyCacheOptions(SourceShape shape)
{
    const bool window = shape == SourceShape::window;
    const auto set = [this](const char *name, const QByteArray &value) { setOption(name, value); };
    set("cache", shape == SourceShape::file ? "no" : "yes");
    set("demuxer-max-bytes", QByteArray::number(window ? kWindowAhead : kStreamAhead));
    set("demuxer-max-back-bytes", QByteArray::number(window ? kWindowBehind : kStreamBehind));
    // Otherwise the unused part of the forward limit is lent to the history behind, which then grows to it.
    set("demuxer-donate-buffer", "no");
    // A live playlist is seekable only inside libmpv's cache, and only when read from its oldest segment.
    set("demuxer-seekable-cache", window ? "yes" : "auto");
    set("force-seekable", window ? "yes" : "no");
    set("demuxer-lavf-o", window ? "live_start_index=0" : "");
    set("cache-on-disk", window && !m_options.cacheDir.isEmpty() ? "yes" : "no");
}

void MpvAudioEngine::seek(std::chrono::milliseconds position)
{
    if (!m_mpv)
        return;
    qint64 target = position.count();
    if (m_shape == SourceShape::window && m_windowEndMs >= 0) {
        // Outside the cached span libmpv would ask the playlist, which jumps to live: stay inside, and short of
        // the newest packet.
        const qint64 newest = std::max(m_windowStartMs, m_windowEndMs - qint64(kLiveEdgeMargin.count()));
        target = std::clamp(m_windowStartMs + target, m_windowStartMs, newest);
    }
    const QByteArray seconds = QByteArray::number(static_cast<double>(target) / 1000.0, 'f', 3);
    const char *command[] = {"seek", seconds.constData(), "absolute", nullptr};
    // A seek before the first play() of a source (a resumed episode) is where playback starts: libmpv may already
    // have restarted at 0:00 when it arrives, and would report that position and "ready" before the seek lands.
    // The source counts as not yet started, and its position as unknown, until the seek's own restart.
    const bool holds = m_hasFile && !m_playedSinceLoad;
    if (holds) {
        m_heldSeek = HeldSeek::issued;
        m_started = false;
        updateState();
    }
    // Asynchronous, so that a seek on a network stream never blocks the event loop.
    m_lib->commandAsync(m_mpv, holds ? kHeldSeekReply : 0, command);
}

void MpvAudioEngine::setVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 1.0);
    if (!m_mpv)
        return;
    double percent = m_volume * 100.0;
    m_lib->setProperty(m_mpv, "volume", MPV_FORMAT_DOUBLE, &percent);
}

void MpvAudioEngine::setSpeed(double speed)
{
    if (!(speed > 0))
        return;
    m_speed = speed;
    applySpeed();
}

void MpvAudioEngine::applySpeed()
{
    if (!m_mpv)
        return;
    // The tempo filter is named rather than left to libmpv's automatic one, so that the chain says what runs. At
    // speed 1 it is left out: live radio never pays for it.
    // Changing the chain rebuilds it, so it changes only when the filter comes or goes.
    const bool tempo = m_speed != 1.0;
    if (tempo != m_tempoFilter) {
        const QByteArray filters = tempo ? QByteArrayLiteral("scaletempo2") : QByteArray();
        if (m_lib->setPropertyString(m_mpv, "af", filters.constData()) < 0)
            qCWarning(lcPlayback) << "libmpv: audio filter not accepted:" << filters;
        else
            m_tempoFilter = tempo;
    }
    m_lib->setProperty(m_mpv, "speed", MPV_FORMAT_DOUBLE, &m_speed);
}

QString MpvAudioEngine::audioFilters() const
{
    if (!m_mpv)
        return QString();
    char *value = m_lib->getPropertyString(m_mpv, "af");
    const QString filters = QString::fromUtf8(value);
    m_lib->free(value);
    return filters;
}

} // namespace mirelune
