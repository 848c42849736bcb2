/*
 * Connects the transport buttons to the audio player. Clicks on previous, next and play/pause go
 * straight to the player, while the two step buttons only emit a signal with the signed step. The
 * player's state comes back through the watcher into apply(), which enables the skip buttons and
 * sets the play/pause button's look. addControl() puts further widgets into the row or the volume
 * bar, records them in a list per place and rebuilds the Tab chain from those lists.
 */
#include "components/playback/transportcontrols.h"

#include "components/neuiconbutton.h"
#include "components/playback/playpausebutton.h"
#include "components/playback/skipbutton.h"
#include "components/playback/volumedevicebar.h"
#include "components/playback/volumeslider.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace mirelune {

namespace {
constexpr int kSpacing = 12;
// Between the button row and the volume bar.
constexpr int kVolumeGap = 14;
constexpr int kSkipSize = 32;
// The position of "next" in the row: the balance, a stretch and the four buttons before it.
constexpr int kNextIndex = 6;
} // namespace

TransportControls::TransportControls(ServiceRegistry &registry, const Options &options, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)), m_row(new QHBoxLayout()),
      m_balance(new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum)),
      m_previous(new NeuIconButton(QStringLiteral("skip_previous"), options.previousToolTip, this)),
      m_back(new SkipButton(options.stepSeconds, false, kSkipSize, this)),
      m_playPause(new PlayPauseButton(options.playPauseSize, options.filledPlayPause, this)),
      m_forward(new SkipButton(options.stepSeconds, true, kSkipSize, this)),
      m_next(new NeuIconButton(QStringLiteral("skip_next"), options.nextToolTip, this)),
      m_volume(new VolumeDeviceBar(registry, this))
{
    setObjectName(QStringLiteral("TransportControls"));
    m_previous->setGlyphSize(kSkipSize);
    m_next->setGlyphSize(kSkipSize);

    m_row->setSpacing(kSpacing);
    // Starts with no width; balanceRowEnd() widens it once the row's end has visible controls.
    m_row->addItem(m_balance);
    m_row->addStretch();
    for (QWidget *w : std::initializer_list<QWidget *>{m_previous, m_back, m_playPause, m_forward, m_next})
        m_row->addWidget(w, 0, Qt::AlignVCenter);
    m_row->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(m_row);
    layout->addSpacing(kVolumeGap);
    layout->addWidget(m_volume);

    auto player = [this]() { return m_registry.owner(audioPlayerProvider); };
    connect(m_previous, &QAbstractButton::clicked, this, [player]() { player()->skipToPrevious(); });
    connect(m_next, &QAbstractButton::clicked, this, [player]() { player()->skipToNext(); });
    connect(m_playPause, &QAbstractButton::clicked, this, [player]() { player()->pauseOrResume(); });
    // Copied out because the lambdas outlive `options`, which is only a reference here.
    const int step = options.stepSeconds;
    connect(m_back, &QAbstractButton::clicked, this, [this, step]() { Q_EMIT stepRequested(-step); });
    connect(m_forward, &QAbstractButton::clicked, this, [this, step]() { Q_EMIT stepRequested(step); });
    m_watcher->watch(audioPlayerProvider, [this](const PlayerState &state) { apply(state); });
}

void TransportControls::addControl(QWidget *control, Place place)
{
    switch (place) {
    case Place::afterButtons:
        control->setParent(this);
        // "Next" sits at 6, so the first control goes to 7 and the second to 8, before the closing
        // stretch. Adding or removing an item ahead of "next" means changing kNextIndex too.
        m_row->insertWidget(kNextIndex + 1 + int(m_afterButtons.size()), control, 0, Qt::AlignVCenter);
        m_afterButtons << control;
        break;
    case Place::rowEnd:
        control->setParent(this);
        m_row->addWidget(control, 0, Qt::AlignVCenter);
        m_rowEnd << control;
        // A control that hides (the speed while a speaker plays) gives its room back on both sides.
        control->installEventFilter(this);
        balanceRowEnd();
        break;
    case Place::volumeBar:
        m_volume->addControl(control);
        m_volumeControls << control;
        break;
    }
    chainTabOrder();
}

// Rebuilds the whole chain pair by pair, so a control added late still lands in its place. It runs
// after the reparenting because setTabOrder() needs both widgets in the same window.
void TransportControls::chainTabOrder()
{
    QList<QWidget *> order{m_previous, m_back, m_playPause, m_forward, m_next};
    order << m_afterButtons << m_rowEnd << m_volume->muteButton() << m_volume->slider() << m_volumeControls;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

// Watches the row-end controls only. The event is passed on to the base class, not consumed, so
// the control still handles its own showing and hiding.
bool TransportControls::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        balanceRowEnd();
    return QWidget::eventFilter(watched, event);
}

void TransportControls::balanceRowEnd()
{
    int width = 0;
    for (QWidget *control : std::as_const(m_rowEnd)) {
        // Asks whether the control is hidden within this block, so the sum is also right while the
        // block itself is not on screen.
        if (!control->isVisibleTo(this))
            continue;
        // The width the row gives it (its hint within its minimum and maximum) and the spacing before it, which
        // the row puts between widgets but not round the empty room on the left.
        width += kSpacing + m_row->itemAt(m_row->indexOf(control))->sizeHint().width();
    }
    // One visible control with a hint of 40 makes 52 with its spacing; if the spacer already has
    // that width, the row needs no new layout.
    if (m_balance->sizeHint().width() == width)
        return;
    m_balance->changeSize(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // A spacer does not tell its layout about changeSize(), so without this the row would keep the
    // old geometry.
    m_row->invalidate();
}

void TransportControls::apply(const PlayerState &state)
{
    // Asked of the player, as it is not read from `state`; the skip buttons therefore change only
    // when the watcher calls.
    const bool canSkip = m_registry.owner(audioPlayerProvider)->canSkip();
    m_previous->setEnabled(canSkip);
    m_next->setEnabled(canSkip);
    m_playPause->setPlaying(state.status == PlayStatus::playing);
    m_playPause->setLoading(state.status == PlayStatus::loading);
}

} // namespace mirelune
