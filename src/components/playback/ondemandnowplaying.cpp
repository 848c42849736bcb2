/*
 * Builds the page once, in the constructor, from the widgets and texts in Inputs: a title bar
 * above a scrolling column with artwork, labels, scrub bar and transport controls. Afterwards the
 * setters change the two labels. Stop and the step seeks are connected to the player here, while
 * the scrub bar, transport and speed control are handed the registry themselves. The player is
 * looked up in the registry at each use and not stored.
 */
#include "components/playback/ondemandnowplaying.h"

#include "components/elidedlabel.h"
#include "components/neuiconbutton.h"
#include "components/neupanel.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/playback/scrubbar.h"
#include "components/playback/skipbutton.h"
#include "components/playback/speedcontrol.h"
#include "components/playback/transportcontrols.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "theme/neutype.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace mirelune {

namespace {
constexpr int kColumnWidth = 520;
} // namespace

// Members are initialised in declaration order, so m_content must stay declared ahead of the scrub
// bar, transport and speed control that take it as their parent. The two labels and the stop
// button start without a parent and are placed in the body. A titleLines below 1 is raised to 1.
OnDemandNowPlaying::OnDemandNowPlaying(ServiceRegistry &registry, Inputs inputs, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_content(new QWidget()),
      m_title(new ElidedLabel(std::max(inputs.titleLines, 1))), m_subtitle(new ElidedLabel(1)),
      m_scrub(new ScrubBar(registry, m_content)),
      m_transport(new TransportControls(registry,
                                        {.stepSeconds = kSeekStep,
                                         .playPauseSize = 56,
                                         .filledPlayPause = true,
                                         .previousToolTip = inputs.previousToolTip,
                                         .nextToolTip = inputs.nextToolTip},
                                        m_content)),
      m_speed(new SpeedControl(registry, m_content)),
      m_stop(new NeuIconButton(QStringLiteral("close"), QStringLiteral("Stop")))
{
    setObjectName(QStringLiteral("OnDemandNowPlaying"));
    QVBoxLayout *page = pageLayout(this);
    auto *titleBar = new NeuTitleBar(QStringLiteral("Now Playing"), this);
    titleBar->setTitleAlignment(Qt::AlignHCenter);
    addBackNavigation(this, titleBar);
    if (inputs.extraAction)
        titleBar->addAction(inputs.extraAction);
    m_stop->setObjectName(QStringLiteral("nowPlayingStop"));
    titleBar->addAction(m_stop);
    page->addWidget(titleBar);
    page->addWidget(pageScrollArea(m_content, this), 1);

    // The artwork sits in a raised box, as on the live screen.
    auto *art = new NeuPanel(m_content);
    auto *artLayout = new QVBoxLayout(art);
    // Without artwork the panel is still built and stays empty.
    if (inputs.artwork)
        artLayout->addWidget(inputs.artwork, 0, Qt::AlignCenter);
    m_title->setObjectName(QStringLiteral("nowPlayingTitle"));
    setNeuTextRole(m_title, NeuTextRole::nowPlaying);
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_subtitle->setObjectName(QStringLiteral("nowPlayingSubtitle"));
    setNeuTextRole(m_subtitle, NeuTextRole::bodyLarge);
    m_subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Hidden until setSubtitle() brings a value; a hidden widget takes no room in the layout.
    m_subtitle->hide();
    // These accessors forward to m_transport, which the initialiser list has already created, so
    // they can be used here.
    previousButton()->setObjectName(QStringLiteral("previousItem"));
    nextButton()->setObjectName(QStringLiteral("nextItem"));
    backButton()->setObjectName(QStringLiteral("seekBack"));
    forwardButton()->setObjectName(QStringLiteral("seekForward"));
    // The speed control was created as a child of m_content; the transport now places it at the
    // end of its row.
    m_transport->addControl(m_speed, TransportControls::Place::rowEnd);

    auto *column = new QVBoxLayout();
    column->setSpacing(10);
    // The alignment keeps the panel at its preferred width instead of stretching it across the
    // column.
    column->addWidget(art, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    // Added straight after the subtitle, so it moves up when the subtitle is hidden.
    if (inputs.extraText)
        column->addWidget(inputs.extraText);
    column->addSpacing(8);
    column->addWidget(m_scrub);
    column->addWidget(m_transport);
    // The stretch takes the spare height, so the controls stay together at the top of a tall
    // window.
    column->addStretch();

    centredColumn(m_content, column, kColumnWidth);

    // The inner lambda is copied into the click handler, so it outlives the constructor, and it
    // asks the registry for the player at each click.
    auto player = [this]() { return m_registry.owner(audioPlayerProvider); };
    connect(m_stop, &QAbstractButton::clicked, this, [player]() { player()->stop(); });
    connect(m_transport, &TransportControls::stepRequested, this, &OnDemandNowPlaying::seekBy);
}

NeuIconButton *OnDemandNowPlaying::previousButton() const
{
    return m_transport->previousButton();
}

SkipButton *OnDemandNowPlaying::backButton() const
{
    return m_transport->backButton();
}

PlayPauseButton *OnDemandNowPlaying::playPauseButton() const
{
    return m_transport->playPauseButton();
}

SkipButton *OnDemandNowPlaying::forwardButton() const
{
    return m_transport->forwardButton();
}

NeuIconButton *OnDemandNowPlaying::nextButton() const
{
    return m_transport->nextButton();
}

void OnDemandNowPlaying::setTitle(const QString &title)
{
    m_title->setText(title);
}

// Only a missing value hides the line; an empty string leaves it visible and blank.
void OnDemandNowPlaying::setSubtitle(const std::optional<QString> &subtitle)
{
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());
}

// From 10 s, a step of -30 gives -20 s and lands at 0; from 3590 s of 3600, a step of +30 lands at
// 3600. An unknown position counts as 0.
std::chrono::milliseconds OnDemandNowPlaying::seekTarget(const PlayerState &state, int seconds)
{
    using std::chrono::milliseconds;
    // Widening to 64 bits before multiplying keeps a large step from overflowing int.
    qint64 target = state.position.value_or(milliseconds(0)).count() + qint64(seconds) * 1000;
    // A length of zero is treated like an unknown one; capping at it would send each seek to the
    // start.
    if (state.duration && state.duration->count() > 0)
        target = std::min<qint64>(target, state.duration->count());
    return milliseconds(std::max<qint64>(target, 0));
}

// Takes the position from the player at the moment of the request, and seeks on that same player.
void OnDemandNowPlaying::seekBy(int seconds)
{
    const auto player = m_registry.owner(audioPlayerProvider);
    player->seek(seekTarget(player->state(), seconds));
}

} // namespace mirelune
