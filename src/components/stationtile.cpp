/*
 * Feeds station rows to the list delegate it derives from and carries out their clicks. The
 * station travels in the model index under kStationRole, and contentOf turns it into title,
 * subtitle, button and busy state. A registry watcher copies the player's current station and
 * status into m_currentUuid and m_status; painting and the button both judge a row by that pair,
 * so they agree on what a click does. Player changes, arriving images and the spinner all end in a
 * repaint of the viewport.
 */
#include "components/stationtile.h"

#include "components/imageloader.h"
#include "components/stationfavicon.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "theme/neucolors.h"

#include <QAbstractItemView>
#include <QTimer>

namespace mirelune {

namespace {

RadioStation stationAt(const QModelIndex &index)
{
    return index.data(StationTile::kStationRole).value<RadioStation>();
}

// Shared by contentOf and ownMarkRect, so the mark is measured from the same title and subtitle
// that get painted.
ListRowDelegate::Content contentFor(const RadioStation &station, const QString &subtitle)
{
    ListRowDelegate::Content content;
    content.title = station.name;
    content.subtitle = subtitle;
    content.toolTip = station.name;
    // Having a version at all is what marks a station as the user's own; its text is not looked
    // at.
    if (station.version) {
        content.titleMark = QStringLiteral("person");
        content.titleMarkToolTip = QStringLiteral("Your station");
    }
    return content;
}

} // namespace

StationTile::StationTile(ServiceRegistry &registry, QAbstractItemView *view)
    : ListRowDelegate(view, kMetrics, kStationRole), m_registry(registry), m_loader(registry.read(imageLoaderProvider)),
      m_watcher(new RegistryWatcher(registry, this)), m_spinner(new QTimer(this))
{
    // A favicon that arrived (or failed) may be on any visible row; repainting the viewport is cheap next to
    // finding the rows.
    connect(m_loader.get(), &ImageLoader::imageReady, view->viewport(), qOverload<>(&QWidget::update));
    connect(m_loader.get(), &ImageLoader::imageFailed, view->viewport(), qOverload<>(&QWidget::update));
    // Drives the progress indicator at 20 repaints a second, and runs only while the player is
    // loading.
    m_spinner->setInterval(50);
    connect(m_spinner, &QTimer::timeout, view->viewport(), qOverload<>(&QWidget::update));
    // The selector reduces the player's state to the two values the rows depend on; no station
    // becomes an empty uuid.
    m_watcher->watch(
        audioPlayerProvider,
        [](const PlayerState &s) { return std::make_pair(s.station ? s.station->stationuuid : QString(), s.status); },
        [this](const std::pair<QString, PlayStatus> &now) {
            m_currentUuid = now.first;
            m_status = now.second;
            if (m_status == PlayStatus::loading)
                m_spinner->start();
            else
                m_spinner->stop();
            this->view()->viewport()->update();
        });
}

StationTile::~StationTile() = default;

QVariant StationTile::data(const RadioStation &station, int role)
{
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return station.name;
    if (role == kStationRole)
        return QVariant::fromValue(station);
    return {};
}

// An empty list is not the same as no list: it still gives the place label, with nothing left out,
// while nullopt gives the country.
QString StationTile::subtitle(const RadioStation &station, const std::optional<QStringList> &omit)
{
    return omit ? station.placeLabelOmitting(*omit) : station.country;
}

QRect StationTile::ownMarkRect(const QRect &row, const QString &name, const QString &subtitle)
{
    RadioStation station;
    station.name = name;
    // contentFor asks only whether a version is set, so this is enough to get the mark without a
    // real station.
    station.version = QString();
    return titleMarkRect(kMetrics, row, contentFor(station, subtitle));
}

StationTile::PlayState StationTile::playStateOf(const QString &currentUuid, PlayStatus status,
                                                const QString &stationUuid)
{
    // With nothing playing the current uuid is empty, and a station without a uuid would match it;
    // the first test keeps such a row idle.
    if (stationUuid.isEmpty() || stationUuid != currentUuid)
        return PlayState::idle;
    if (status == PlayStatus::loading)
        return PlayState::loading;
    if (status == PlayStatus::playing)
        return PlayState::playing;
    // The current station is idle too when the player is neither loading nor playing, so its
    // button offers to play it again.
    return PlayState::idle;
}

StationTile::PlayState StationTile::stateOf(const RadioStation &station) const
{
    return playStateOf(m_currentUuid, m_status, station.stationuuid);
}

ListRowDelegate::Content StationTile::contentOf(const QModelIndex &index) const
{
    const RadioStation station = stationAt(index);
    Content content = contentFor(station, subtitle(station, m_omit));
    const PlayState state = stateOf(station);
    // While loading, the icon stays play_arrow but the tooltip already says Stop, matching what
    // trigger does in that state.
    content.buttonIcon = state == PlayState::playing ? QStringLiteral("stop") : QStringLiteral("play_arrow");
    content.buttonToolTip = state == PlayState::idle ? QStringLiteral("Play") : QStringLiteral("Stop");
    content.busy = state == PlayState::loading;
    return content;
}

void StationTile::paintLeading(QPainter &painter, const QRectF &rect, const QModelIndex &index, const NeuColors &colors,
                               qreal devicePixelRatio) const
{
    StationFavicon::paint(painter, rect, stationAt(index).favicon, m_loader.get(), colors, devicePixelRatio);
}

bool StationTile::trigger(const QModelIndex &index)
{
    const RadioStation station = stationAt(index);
    auto player = m_registry.owner(audioPlayerProvider);
    // A station that is starting counts as playing: its button stops it.
    if (stateOf(station) != PlayState::idle)
        player->stop();
    else
        player->play(station, queue());
    return true;
}

void StationTile::activate(const QModelIndex &index)
{
    const RadioStation station = stationAt(index);
    // A list that leads nowhere plays the station instead.
    if (m_openDetail)
        m_openDetail(station, queue());
    else
        m_registry.owner(audioPlayerProvider)->play(station, queue());
}

// Asks the callback at the moment of the click, so the player gets the list as it is then; without
// a callback the queue is empty.
QList<RadioStation> StationTile::queue() const
{
    return m_queue ? m_queue() : QList<RadioStation>();
}

} // namespace mirelune
