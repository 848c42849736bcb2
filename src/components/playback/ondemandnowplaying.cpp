#include "components/playback/ondemandnowplaying.h"

#include "components/elidedlabel.h"
#include "components/neuiconbutton.h"
#include "components/neupanel.h"
#include "components/neutitlebar.h"
#include "components/pagescaffold.h"
#include "components/playback/playpausebutton.h"
#include "components/playback/scrubbar.h"
#include "components/playback/skipbutton.h"
#include "components/playback/speedcontrol.h"
#include "components/playback/volumedevicebar.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "theme/neufont.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace mirelune {

namespace {
constexpr int kColumnWidth = 520;
} // namespace

OnDemandNowPlaying::OnDemandNowPlaying(ServiceRegistry &registry, Inputs inputs, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)), m_content(new QWidget()),
      m_title(new ElidedLabel(std::max(inputs.titleLines, 1))), m_subtitle(new ElidedLabel(1)),
      m_scrub(new ScrubBar(registry, m_content)),
      m_previous(new NeuIconButton(QStringLiteral("skip_previous"), inputs.previousToolTip, m_content)),
      m_back(new SkipButton(kSeekStep, false, 32, m_content)), m_playPause(new PlayPauseButton(56, true, m_content)),
      m_forward(new SkipButton(kSeekStep, true, 32, m_content)),
      m_next(new NeuIconButton(QStringLiteral("skip_next"), inputs.nextToolTip, m_content)),
      m_speed(new SpeedControl(registry, m_content)), m_volume(new VolumeDeviceBar(registry, m_content)),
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
    if (inputs.artwork)
        artLayout->addWidget(inputs.artwork, 0, Qt::AlignCenter);
    m_title->setObjectName(QStringLiteral("nowPlayingTitle"));
    m_title->setFont(neuFont(24, QFont::Bold));
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_subtitle->setObjectName(QStringLiteral("nowPlayingSubtitle"));
    m_subtitle->setFont(neuFont(16, QFont::Medium));
    m_subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_subtitle->hide();
    m_previous->setObjectName(QStringLiteral("previousItem"));
    m_next->setObjectName(QStringLiteral("nextItem"));
    m_previous->setGlyphSize(32);
    m_next->setGlyphSize(32);
    m_back->setObjectName(QStringLiteral("seekBack"));
    m_forward->setObjectName(QStringLiteral("seekForward"));

    auto *column = new QVBoxLayout();
    column->setSpacing(10);
    column->addWidget(art, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    if (inputs.extraText)
        column->addWidget(inputs.extraText);
    column->addSpacing(8);
    column->addWidget(m_scrub);
    // The skip and play buttons stay centred; the speed sits at the right end, balanced by an empty box on the left.
    auto *controls = new QHBoxLayout();
    controls->setSpacing(12);
    controls->addSpacing(m_speed->sizeHint().width());
    controls->addStretch();
    for (QWidget *w : std::initializer_list<QWidget *>{m_previous, m_back, m_playPause, m_forward, m_next})
        controls->addWidget(w, 0, Qt::AlignVCenter);
    controls->addStretch();
    controls->addWidget(m_speed, 0, Qt::AlignVCenter);
    column->addLayout(controls);
    column->addSpacing(4);
    column->addWidget(m_volume);
    column->addStretch();

    centredColumn(m_content, column, kColumnWidth);

    auto player = [this]() { return m_registry.owner(audioPlayerProvider); };
    connect(m_stop, &QAbstractButton::clicked, this, [player]() { player()->stop(); });
    connect(m_previous, &QAbstractButton::clicked, this, [player]() { player()->skipToPrevious(); });
    connect(m_next, &QAbstractButton::clicked, this, [player]() { player()->skipToNext(); });
    connect(m_back, &QAbstractButton::clicked, this, [this]() { seekBy(-kSeekStep); });
    connect(m_forward, &QAbstractButton::clicked, this, [this]() { seekBy(kSeekStep); });
    connect(m_playPause, &QAbstractButton::clicked, this, [player]() { player()->pauseOrResume(); });
    m_watcher->watch(audioPlayerProvider, [this](const PlayerState &state) { apply(state); });
}

void OnDemandNowPlaying::setTitle(const QString &title)
{
    m_title->setText(title);
}

void OnDemandNowPlaying::setSubtitle(const std::optional<QString> &subtitle)
{
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());
}

std::chrono::milliseconds OnDemandNowPlaying::seekTarget(const PlayerState &state, int seconds)
{
    using std::chrono::milliseconds;
    qint64 target = state.position.value_or(milliseconds(0)).count() + qint64(seconds) * 1000;
    if (state.duration && state.duration->count() > 0)
        target = std::min<qint64>(target, state.duration->count());
    return milliseconds(std::max<qint64>(target, 0));
}

void OnDemandNowPlaying::seekBy(int seconds)
{
    const auto player = m_registry.owner(audioPlayerProvider);
    player->seek(seekTarget(player->state(), seconds));
}

void OnDemandNowPlaying::apply(const PlayerState &state)
{
    const bool canSkip = m_registry.owner(audioPlayerProvider)->canSkip();
    m_previous->setEnabled(canSkip);
    m_next->setEnabled(canSkip);
    m_playPause->setPlaying(state.status == PlayStatus::playing);
    m_playPause->setLoading(state.status == PlayStatus::loading);
}

} // namespace mirelune
