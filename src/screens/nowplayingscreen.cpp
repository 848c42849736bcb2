/*
 * Shows the station the player holds and lets the user control it, save it, or open its details,
 * place or tags. The constructor builds the page and then registers watches on the player, the
 * sign-in state, a feature flag and the user's stations. Each player report runs through apply(),
 * which refreshes the widgets from that state, or hides the content and asks to close when there
 * is no station. User actions go the other way: they look up the player or the station list at the
 * moment of the click, so they act on the current station and not on the one last drawn.
 */
#include "screens/nowplayingscreen.h"

#include "components/containerbutton.h"
#include "components/elidedlabel.h"
#include "components/linkbutton.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/neupanel.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/playback/clockformat.h"
#include "components/playback/dvrtimeline.h"
#include "components/playback/playpausebutton.h"
#include "components/playback/skipbutton.h"
#include "components/playback/transportcontrols.h"
#include "components/stationfavicon.h"
#include "components/stationtagchips.h"
#include "core/apperror.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "providers/mystationsproviders.h"
#include "providers/radioproviders.h"
#include "providers/remoteconfigproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "screens/placescreen.h"
#include "screens/recordbutton.h"
#include "screens/stationcollectionscreen.h"
#include "screens/stationdetailscreen.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mirelune {

namespace {

constexpr int kColumnWidth = 520;

// The station's icon in a raised box; it opens the station like its name does.
class ArtButton final : public QAbstractButton {
public:
    ArtButton(ServiceRegistry &registry, QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("nowPlayingArt"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *panel = new NeuPanel(this);
        // The panel covers the whole button. Letting the mouse through it, and so through the icon
        // inside, makes clicks land on the button; otherwise the panel would be the widget under
        // the pointer.
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *inner = new QVBoxLayout(panel);
        m_icon = new StationFavicon(registry, NowPlayingScreen::kArtSize, panel);
        inner->addWidget(m_icon, 0, Qt::AlignCenter);
        layout->addWidget(panel);
    }
    StationFavicon *icon() const { return m_icon; }

protected:
    // QAbstractButton leaves painting abstract, so an override is required. It is empty because
    // the panel and the icon draw all there is to see.
    void paintEvent(QPaintEvent *) override {}

private:
    StationFavicon *m_icon;
};

QLabel *centredLabel(NeuTextRole role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setNeuTextRole(label, role);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// m_art and m_star are not in the initialiser list but are set in the body. The watches at the end
// rely on them through apply() and updateStar(), so they have to stay after all the widgets are
// built.
NowPlayingScreen::NowPlayingScreen(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)), m_content(new QWidget()),
      m_name(new ElidedLabel(2)), m_streamTitle(new ElidedLabel(2, m_content)), m_place(new LinkButton(m_content)),
      m_technical(centredLabel(NeuTextRole::bodySmall, m_content)), m_tags(new StationTagChips(m_content)),
      m_timeline(new DvrTimeline(registry, m_content)), m_liveDistance(centredLabel(NeuTextRole::label, m_content)),
      m_transport(new TransportControls(registry,
                                        {.stepSeconds = kLiveNudge,
                                         .playPauseSize = 40,
                                         .filledPlayPause = false,
                                         .previousToolTip = QStringLiteral("Previous station"),
                                         .nextToolTip = QStringLiteral("Next station")},
                                        m_content)),
      m_record(new RecordButton(registry, m_content))
{
    setObjectName(QStringLiteral("NowPlayingScreen"));
    QVBoxLayout *page = pageLayout(this);
    auto *titleBar = new NeuTitleBar(QStringLiteral("Now Playing"), this);
    titleBar->setTitleAlignment(Qt::AlignHCenter);
    addBackNavigation(this, titleBar);
    m_star = new NeuIconButton(QStringLiteral("star_border"), QStringLiteral("Add to My Stations"));
    m_star->setObjectName(QStringLiteral("nowPlayingStar"));
    titleBar->addAction(m_star);
    auto *stop = new NeuIconButton(QStringLiteral("close"), QStringLiteral("Stop"));
    stop->setObjectName(QStringLiteral("nowPlayingStop"));
    titleBar->addAction(stop);
    page->addWidget(titleBar);
    page->addWidget(pageScrollArea(m_content, this), 1);

    auto *art = new ArtButton(registry, m_content);
    m_art = art->icon();
    setNeuTextRole(m_name, NeuTextRole::nowPlaying);
    m_name->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // The heading opens the station too, so it takes clicks and the keyboard.
    auto *name = new ContainerButton(m_content);
    name->setObjectName(QStringLiteral("nowPlayingName"));
    QSizePolicy namePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Marks the button's height as depending on its width, so the layout may give a narrow heading
    // more height.
    namePolicy.setHeightForWidth(true);
    name->setSizePolicy(namePolicy);
    m_name->setParent(name);
    // The label fills the button, so it has to let the mouse through for the button to receive the
    // click.
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *nameLayout = new QVBoxLayout(name);
    nameLayout->setContentsMargins(4, 2, 4, 2);
    nameLayout->addWidget(m_name);
    m_streamTitle->setObjectName(QStringLiteral("nowPlayingStreamTitle"));
    setNeuTextRole(m_streamTitle, NeuTextRole::bodyLarge);
    m_streamTitle->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_place->setObjectName(QStringLiteral("nowPlayingPlace"));
    setNeuTextRole(m_place, NeuTextRole::body);
    m_place->setAlignment(Qt::AlignHCenter);
    m_place->setToolTip(QStringLiteral("Open this place"));
    m_technical->setObjectName(QStringLiteral("nowPlayingTechnical"));
    m_liveDistance->setObjectName(QStringLiteral("nowPlayingLiveDistance"));
    m_tags->setRowAlignment(Qt::AlignHCenter);
    previousButton()->setObjectName(QStringLiteral("previousStation"));
    nextButton()->setObjectName(QStringLiteral("nextStation"));
    m_transport->addControl(m_record, TransportControls::Place::afterButtons);

    auto *column = new QVBoxLayout();
    column->setSpacing(10);
    column->addWidget(art, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(name);
    column->addWidget(m_streamTitle);
    column->addWidget(m_place, 0, Qt::AlignHCenter);
    column->addWidget(m_technical);
    column->addWidget(m_tags);
    column->addSpacing(8);
    column->addWidget(m_timeline);
    column->addWidget(m_liveDistance);
    column->addWidget(m_transport);
    column->addStretch();

    centredColumn(m_content, column, kColumnWidth);

    // Looks the player up on every call instead of keeping it, and is copied into the handlers
    // below, so each click reaches the player that the registry holds then.
    auto player = [this]() { return m_registry.owner(audioPlayerProvider); };
    connect(stop, &QAbstractButton::clicked, this, [player]() { player()->stop(); });
    // The steps move the playing point within the live window.
    connect(m_transport, &TransportControls::stepRequested, this,
            [player](int seconds) { player()->dvrNudge(seconds); });
    connect(art, &QAbstractButton::clicked, this, &NowPlayingScreen::openStation);
    connect(name, &QAbstractButton::clicked, this, &NowPlayingScreen::openStation);
    connect(m_place, &QAbstractButton::clicked, this, [this]() {
        // The station is read at the time of the click; with none playing, the click does nothing.
        if (const auto station = m_registry.read(audioPlayerProvider).station)
            PlaceScreen::openFor(m_registry, this, *station);
    });
    connect(m_tags, &StationTagChips::tagActivated, this, [this](const QString &tag) {
        // There may be no navigator around this widget, and the tag click is then ignored.
        if (Navigator *navigator = Navigator::of(this))
            navigator->push(new StationCollectionScreen(m_registry, tag, stationsByTagProvider(tag)));
    });
    connect(m_star, &QAbstractButton::clicked, this, [this]() { toggleStar(); });
    m_watcher->watch(audioPlayerProvider, [this](const PlayerState &state) { apply(state); });
    // The star depends on three sources: the player, the sign-in state and the user's stations. A
    // report from any of them ends in updateStar(). The sign-in value is kept in a member because
    // updateStar() reads it from there.
    m_watcher->watch(signedInProvider, [this](bool signedIn) {
        m_signedIn = signedIn;
        updateStar();
    });
    // The flag alone decides whether the record button shows; apply() gives the button its station
    // but leaves its visibility as it is.
    m_watcher->watch(flagProvider(QStringLiteral("liveRecording")), [this](bool on) { m_record->setVisible(on); });
    m_watcher->watch(myStationsProvider, [this](const AsyncState<QList<RadioStation>> &) { updateStar(); });
}

// Works everything out again from the registry and m_signedIn and takes no arguments, so its
// callers may run in any order and still arrive at the same star.
void NowPlayingScreen::updateStar()
{
    const std::optional<RadioStation> station = m_registry.read(audioPlayerProvider).station;
    m_star->setVisible(m_signedIn && station.has_value());
    // A station counts as the user's own when its stationuuid is found in their list. Without a
    // station the test stops before the lookup and the star is an outline.
    const bool mine = station && m_registry.owner(myStationsProvider)->ownStation(station->stationuuid).has_value();
    m_star->setIconName(mine ? QStringLiteral("star") : QStringLiteral("star_border"));
    m_star->setToolTip(mine ? QStringLiteral("Remove from My Stations") : QStringLiteral("Add to My Stations"));
    // The button shows only an icon, so its accessible name follows the tooltip and tells a screen
    // reader which of the two actions a press performs.
    m_star->setAccessibleName(m_star->toolTip());
}

// Adds or removes the current station. The star is not touched here: it changes when the watch on
// myStationsProvider reports the new list. The click handler drops the returned task, which QCoro
// allows, as the coroutine starts at once and runs on without it. Nobody is there to receive an
// exception, so failures are caught and shown inside.
QCoro::Task<> NowPlayingScreen::toggleStar()
{
    // A copy held by the coroutine, so the change concerns the station that was clicked even if
    // the player moves on to another during the wait.
    const std::optional<RadioStation> station = m_registry.read(audioPlayerProvider).station;
    if (!station)
        co_return;
    // The screen can be destroyed while the change is awaited. After the co_await, members may be
    // reached only once this pointer has been found non-null.
    const QPointer<NowPlayingScreen> self(this);
    auto notifier = m_registry.owner(myStationsProvider);
    try {
        // The same ownership test as in updateStar(), made afresh at the click, chooses between
        // removing and adding.
        QCoro::Task<> changing = m_registry.owner(myStationsProvider)->ownStation(station->stationuuid).has_value()
                                     ? notifier->remove(station->stationuuid)
                                     : notifier->add(*station);
        co_await std::move(changing);
    } catch (...) {
        if (self)
            if (Messenger *messenger = Messenger::of(self))
                messenger->showSnackBar(userTextOf(std::current_exception()));
    }
}

QString NowPlayingScreen::technicalLine(const RadioStation &station)
{
    QStringList parts;
    if (!station.codec.isEmpty())
        parts << station.codec;
    // A bitrate of 0 or less counts as unknown. The separator comes only between two parts: "AAC"
    // with 0 gives "AAC", and an empty codec with 128 gives "128 kbps".
    if (station.bitrate > 0)
        parts << QString::number(station.bitrate) + QStringLiteral(" kbps");
    return parts.join(QStringLiteral(" · "));
}

void NowPlayingScreen::apply(const PlayerState &state)
{
    m_content->setVisible(state.station.has_value());
    // Without a station the widgets keep their old texts, which is harmless to the display because
    // the content holding them has just been hidden. The star sits in the title bar outside that
    // content, so it is hidden separately.
    if (!state.station) {
        m_star->hide();
        closeWhenCurrent();
        return;
    }
    const RadioStation &station = *state.station;
    m_record->setStation(station);
    m_art->setUrl(station.favicon);
    m_name->setText(station.name);
    // A missing title and one made only of spaces both become empty here, and the line is then
    // hidden and leaves no gap.
    const QString streamTitle = state.streamTitle.value_or(QString()).trimmed();
    m_streamTitle->setText(streamTitle);
    m_streamTitle->setVisible(!streamTitle.isEmpty());
    m_place->setText(station.placeLabel());
    m_place->setVisible(!m_place->text().isEmpty());
    // The member is declared as a plain QWidget, but the constructor makes it with centredLabel(),
    // so it is a QLabel. The cast is unchecked and holds only as long as that stays true.
    auto *technical = static_cast<QLabel *>(m_technical);
    technical->setText(technicalLine(station));
    technical->setVisible(!technical->text().isEmpty());
    // Rebuilding the chips on every report would drop keyboard focus from them.
    if (m_tagsOf != station.tags) {
        m_tagsOf = station.tags;
        m_tags->setTags(station.tagList());
    }
    // Outside the comparison on purpose: m_tagsOf starts empty, so a first station without tags
    // never gets to setTags(), yet its row still has to be hidden.
    m_tags->setVisible(!station.tagList().isEmpty());

    const bool live = DvrTimeline::showsLiveButtons(state);
    const bool liveEnabled = DvrTimeline::enablesLiveButtons(state);
    // Showing and enabling are separate answers from DvrTimeline, so the two rewind buttons can be
    // visible yet disabled.
    for (SkipButton *button : {backButton(), forwardButton()}) {
        button->setVisible(live);
        button->setEnabled(liveEnabled);
    }
    // Needed on player reports too, since a new station may differ from the last one in being
    // among the user's own.
    updateStar();
    const DvrTimeline::View view = DvrTimeline::viewOf(state);
    // The distance is shown only in the active mode. Its text is set in every mode, so it is
    // already current when the label appears.
    m_liveDistance->setVisible(view.mode == DvrTimeline::Mode::active);
    m_liveDistance->setText(liveDistance(view.behind));
}

// This and the accessors below pass on controls from m_transport. The constructor and apply() use
// some of them as well, so m_transport has to exist before the first call.
NeuIconButton *NowPlayingScreen::previousButton() const
{
    return m_transport->previousButton();
}

NeuIconButton *NowPlayingScreen::nextButton() const
{
    return m_transport->nextButton();
}

SkipButton *NowPlayingScreen::backButton() const
{
    return m_transport->backButton();
}

SkipButton *NowPlayingScreen::forwardButton() const
{
    return m_transport->forwardButton();
}

PlayPauseButton *NowPlayingScreen::playPauseButton() const
{
    return m_transport->playPauseButton();
}

VolumeDeviceBar *NowPlayingScreen::volumeBar() const
{
    return m_transport->volumeBar();
}

QString NowPlayingScreen::liveDistance(int behindSeconds)
{
    // The limit itself already counts as behind: only values strictly below kAtLiveBelow, negative
    // ones included, read "Live".
    if (behindSeconds < DvrTimeline::kAtLiveBelow)
        return QStringLiteral("Live");
    return QStringLiteral("%1 behind live").arg(formatClock(std::chrono::seconds(behindSeconds)));
}

void NowPlayingScreen::closeWhenCurrent()
{
    // The condition reads the player again each time it is called and captures no earlier answer,
    // so it turns false if a station has started in the meantime.
    closeWhenTop(this, [this]() { return !m_registry.read(audioPlayerProvider).station; });
}

void NowPlayingScreen::openStation()
{
    // The icon and the heading both lead here. The station and its skip list come from the same
    // player object, so the detail screen gets the list that belongs with what is playing. With no
    // station, nothing opens.
    const auto player = m_registry.owner(audioPlayerProvider);
    if (const auto station = player->state().station)
        openStationDetail(m_registry, this, *station, player->stationSkipList());
}

} // namespace mirelune
