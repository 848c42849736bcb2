/*
 * Shows what the audio player holds and passes clicks back to it. The buttons only call the
 * player's owner in the registry; the bar itself changes when the watcher tells the new state to
 * apply(), which fills the texts and art or hides the bar. A second watch follows the active
 * recording for the REC tag and its closing notice. Showing, hiding and resizing each update the
 * bottom inset of the window's messages, so that these stay clear of the bar.
 */
#include "screens/playerbar.h"

#include "components/containerbutton.h"
#include "components/elidedlabel.h"
#include "components/iconview.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/playback/playpausebutton.h"
#include "components/playback/volumeslider.h"
#include "components/podcastart.h"
#include "components/stationfavicon.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "providers/recordingproviders.h"
#include "screens/episodenowplayingscreen.h"
#include "screens/nowplayingscreen.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace mirelune {

namespace {

// A small "REC" tag in the theme's error colour.
class RecBadge final : public QWidget {
public:
    explicit RecBadge(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("playerBarRec"));
        setToolTip(QStringLiteral("Recording"));
        setAccessibleName(QStringLiteral("REC"));
        setNeuTextRole(this, NeuTextRole::badge);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Leaves 6 pixels on each side of the letters and 2 above and below; the fixed size policy
        // holds the tag to this size.
        return QSize(fontMetrics().horizontalAdvance(QStringLiteral("REC")) + 12, fontMetrics().height() + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const NeuColors colors = NeuColors::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.tokens.error);
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
        // The ink is derived from the error colour it is drawn on, not taken from the bar's own
        // background.
        painter.setPen(colors.on(colors.tokens.error).ink);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("REC"));
    }
};

} // namespace

// The art and both labels take m_open as their parent in the initialiser list, so m_open has to be
// declared before them in the class: members are initialised in order of declaration.
PlayerBar::PlayerBar(ServiceRegistry &registry, QWidget *parent)
    : OnAccentTheme(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_open(new ContainerButton(this)), m_art(new StationFavicon(registry, kArtSize, m_open)),
      m_itemArt(new PodcastArt(registry, QString(), kArtSize, m_open)), m_title(new ElidedLabel(1, m_open)),
      m_subtitle(new ElidedLabel(1, m_open)), m_playPause(new PlayPauseButton(24, false, this)),
      m_stop(new NeuIconButton(QStringLiteral("stop"), QStringLiteral("Stop"), this)),
      m_volumeIcon(new IconView(QStringLiteral("volume_up"), 24, this)), m_volume(new VolumeSlider(registry, this)),
      m_rec(new RecBadge(this))
{
    setObjectName(QStringLiteral("PlayerBar"));
    m_open->setObjectName(QStringLiteral("playerBarOpen"));
    m_open->setToolTip(QStringLiteral("Open now playing"));
    m_open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_title->setObjectName(QStringLiteral("playerBarTitle"));
    m_subtitle->setObjectName(QStringLiteral("playerBarSubtitle"));
    setNeuTextRole(m_title, NeuTextRole::titleSmall);
    setNeuTextRole(m_subtitle, NeuTextRole::caption);
    m_stop->setObjectName(QStringLiteral("playerBarStop"));
    m_volumeIcon->setToolTip(QStringLiteral("Volume"));
    m_volume->setFixedWidth(kSliderWidth);
    m_itemArt->setObjectName(QStringLiteral("playerBarItemArt"));
    // Art and labels cover most of the open button; letting the mouse through makes the whole area
    // one click target.
    for (QWidget *label : std::initializer_list<QWidget *>{m_art, m_itemArt, m_title, m_subtitle})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *text = new QVBoxLayout();
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(1);
    text->addStretch();
    text->addWidget(m_title);
    text->addWidget(m_subtitle);
    text->addStretch();
    auto *openLayout = new QHBoxLayout(m_open);
    openLayout->setContentsMargins(6, 4, 6, 4);
    openLayout->setSpacing(12);
    openLayout->addWidget(m_art, 0, Qt::AlignVCenter);
    openLayout->addWidget(m_itemArt, 0, Qt::AlignVCenter);
    openLayout->addLayout(text, 1);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 14, 6);
    layout->setSpacing(4);
    layout->addWidget(m_open, 1);
    layout->addWidget(m_rec, 0, Qt::AlignVCenter);
    layout->addSpacing(4);
    layout->addWidget(m_playPause);
    layout->addWidget(m_stop);
    layout->addSpacing(6);
    layout->addWidget(m_volumeIcon);
    layout->addWidget(m_volume);

    connect(m_open, &QAbstractButton::clicked, this, &PlayerBar::openNowPlaying);
    // Only asks the player to change. The icon follows when the new status reaches apply(), so it
    // does not run ahead of the player.
    connect(m_playPause, &QAbstractButton::clicked, this,
            [this]() { m_registry.owner(audioPlayerProvider)->pauseOrResume(); });
    connect(m_stop, &QAbstractButton::clicked, this, [this]() { m_registry.owner(audioPlayerProvider)->stop(); });
    connect(m_volume, &VolumeSlider::volumeShown, m_volumeIcon,
            [this](double volume) { m_volumeIcon->setName(VolumeSlider::iconFor(volume)); });
    // Sets the icon from the current volume, without waiting for the slider's first signal.
    m_volumeIcon->setName(VolumeSlider::iconFor(registry.read(audioPlayerProvider).volume));
    m_watcher->watch(audioPlayerProvider, [this](const PlayerState &state) { apply(state); });
    m_watcher->watch(activeRecordingProvider, [this](const ActiveRecordingState &state) {
        m_rec->setVisible(state.status == RecordingStatus::recording);
        // A recording that stopped by itself (a full disk) says so once, after this change has been told to all.
        if (state.notice) {
            // Queued on this object, so Qt drops the call if the bar is gone by then.
            QMetaObject::invokeMethod(
                this,
                [this]() {
                    // Read again instead of captured: several states can carry the same notice and
                    // queue several calls. The first one clears it and the later ones find nothing
                    // to show.
                    const std::optional<QString> notice = m_registry.read(activeRecordingProvider).notice;
                    if (!notice)
                        return;
                    m_registry.owner(activeRecordingProvider)->clearNotice();
                    if (Messenger *messenger = Messenger::of(this))
                        messenger->showSnackBar(*notice);
                },
                Qt::QueuedConnection);
        }
    });
}

// A stream title of blanks counts as none: "  " gives the station's country, " Artist - Song "
// gives "Artist - Song". Without a station the result is empty.
QString PlayerBar::liveSubtitle(const PlayerState &state)
{
    if (state.streamTitle && !state.streamTitle->trimmed().isEmpty())
        return state.streamTitle->trimmed();
    return state.station ? state.station->country : QString();
}

// Takes the first of episode, recording and station that is set. The branches fill texts and art,
// and the lines after them set visibility and the play button for all three.
void PlayerBar::apply(const PlayerState &state)
{
    if (state.episode) {
        const QString showImage = state.podcast ? state.podcast->imageUrl : QString();
        m_itemArt->setPlaceholderIcon(QStringLiteral("podcasts"));
        // The episode's own image comes first, then the show's if the episode has none.
        m_itemArt->setUrl(state.episode->imageUrl.isEmpty() ? showImage : state.episode->imageUrl);
        m_title->setText(state.episode->title);
        m_subtitle->setText(state.podcast ? state.podcast->title : QString());
    } else if (state.recording) {
        m_itemArt->setPlaceholderIcon(QStringLiteral("music_note"));
        m_itemArt->setUrl(QString());
        m_title->setText(state.recording->displayTitle());
        m_subtitle->setText(state.recording->displaySubtitle());
    } else if (state.station) {
        m_art->setUrl(state.station->favicon);
        m_title->setText(state.station->name);
        m_subtitle->setText(liveSubtitle(state));
    } else {
        // With nothing to play the bar hides and returns early, so the texts and button state from
        // before stay in the widgets.
        hide();
        return;
    }
    // The station alone decides which of the two art widgets shows, so a state with an episode or
    // a recording is expected to hold no station.
    m_art->setVisible(state.station.has_value());
    m_itemArt->setVisible(!state.station);
    // Hiding an empty subtitle lets the stretches in the text column centre the title on its own.
    m_subtitle->setVisible(!m_subtitle->text().isEmpty());
    m_playPause->setPlaying(state.status == PlayStatus::playing);
    m_playPause->setLoading(state.status == PlayStatus::loading);
    show();
}

QString PlayerBar::title() const
{
    return m_title->text();
}

QString PlayerBar::subtitle() const
{
    return m_subtitle->text();
}

void PlayerBar::openNowPlaying()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return;
    // Read at the moment of the click, so the screen fits what the player holds now and not what
    // apply() last saw.
    const PlayerState state = m_registry.read(audioPlayerProvider);
    // One now-playing screen at a time: clicking the bar again does not stack another. A recording opens nothing
    // until the recordings library has its screen.
    if (state.episode) {
        // Only the top screen is looked at. If another screen covers a now-playing screen, a click
        // pushes a new one.
        if (!qobject_cast<EpisodeNowPlayingScreen *>(navigator->top()))
            navigator->push(new EpisodeNowPlayingScreen(m_registry));
    } else if (state.station) {
        if (!qobject_cast<NowPlayingScreen *>(navigator->top()))
            navigator->push(new NowPlayingScreen(m_registry));
    }
}

QSize PlayerBar::sizeHint() const
{
    // Together with the fixed vertical policy this holds the bar at 64 pixels in a layout; the
    // width is left to the base class.
    return QSize(OnAccentTheme::sizeHint().width(), 64);
}

void PlayerBar::paintEvent(QPaintEvent *)
{
    // The bar's surface takes the parent's colours, not those of the bar's own theme, which its
    // child widgets use.
    const NeuColors outer = NeuColors::of(parentWidget());
    QPainter painter(this);
    painter.fillRect(rect(), outer.tokens.playerBarBackground);
    const double bw = outer.tokens.borderWidth;
    // The border is a line along the top edge only, and a theme with a border width of 0 has none.
    if (bw > 0)
        painter.fillRect(QRectF(0, 0, width(), bw), outer.ink);
}

// Takes the tallest visible bar in the window instead of this bar's own height, so that hiding one
// bar does not remove the space another still needs. With one bar of 64 shown and one hidden the
// inset is 64; with both hidden it is 0.
void PlayerBar::updateSnackInset()
{
    Messenger *messenger = Messenger::of(this);
    if (!messenger)
        return;
    int inset = 0;
    for (const PlayerBar *bar : window()->findChildren<PlayerBar *>())
        if (bar->isVisible())
            inset = std::max(inset, bar->height());
    messenger->setBottomInset(inset);
}

void PlayerBar::showEvent(QShowEvent *event)
{
    OnAccentTheme::showEvent(event);
    updateSnackInset();
}

void PlayerBar::hideEvent(QHideEvent *event)
{
    // Qt has already marked the bar as hidden when this event arrives, so the isVisible() test in
    // updateSnackInset() leaves it out.
    OnAccentTheme::hideEvent(event);
    updateSnackInset();
}

void PlayerBar::resizeEvent(QResizeEvent *event)
{
    // The inset is made from height(), so a change of size while the bar is shown has to be passed
    // on too.
    OnAccentTheme::resizeEvent(event);
    updateSnackInset();
}

} // namespace mirelune
