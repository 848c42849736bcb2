/*
 * Connects the audio player's state to a seekable bar between two time labels. Each delivered
 * state goes through apply, which updates the labels, the seek callback and the playhead's inputs.
 * The playhead hands its position to build, which redraws the timeline, and a press on the bar
 * travels back as a seek on the player.
 */
#include "components/playback/scrubbar.h"

#include "components/playback/interpolatedplayhead.h"
#include "components/playback/playbacktimeline.h"
#include "components/playback/timelabel.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "theme/neucolors.h"

#include <QHBoxLayout>

#include <cmath>

namespace mirelune {

ScrubBar::ScrubBar(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_positionLabel(new TimeLabel(this)), m_durationLabel(new TimeLabel(this)), m_timeline(new PlaybackTimeline())
{
    m_timeline->setTimelineHeight(40);
    m_playhead = new InterpolatedPlayhead(
        m_timeline, [this](std::optional<double> head) { build(head); }, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_positionLabel);
    // The playhead goes into the layout in place of the timeline it was given, and its stretch
    // takes the free width.
    layout->addWidget(m_playhead, 1);
    layout->addWidget(m_durationLabel);
    // Watching starts last because apply needs m_playhead.
    m_watcher->watch(audioPlayerProvider, [this](const PlayerState &state) { apply(state); });
}

void ScrubBar::apply(const PlayerState &state)
{
    m_positionLabel->setDuration(state.position.value_or(std::chrono::milliseconds(0)));
    m_durationLabel->setDuration(state.duration);
    m_totalSeconds.reset();
    if (state.duration)
        m_totalSeconds = static_cast<double>(state.duration->count()) / 1000.0;
    // Without a positive total the callback is removed, so presses do nothing.
    if (m_totalSeconds && *m_totalSeconds > 0) {
        m_timeline->setOnSeek([this](double t) {
            const auto position = std::chrono::milliseconds(std::llround(t * 1000.0));
            m_registry.owner(audioPlayerProvider)->seek(position);
        });
    } else {
        m_timeline->setOnSeek(nullptr);
    }
    // Passed on after m_totalSeconds is updated, since build reads it.
    m_playhead->setInputs(state.position, state.status == PlayStatus::playing, state.speed);
}

void ScrubBar::build(std::optional<double> head)
{
    const double total = m_totalSeconds.value_or(0);
    // An unknown or near-zero total gets a range of 1, with the handle resting at 0.
    const double end = total < 0.001 ? 1.0 : total;
    // A head that runs past the end is held there: 181.2 of 180 gives 180.
    const double at = std::clamp(head.value_or(0), 0.0, std::max(total, 0.0));
    const QColor accent = NeuColors::of(this).tokens.accent;
    m_timeline->setRange(0, end);
    m_timeline->setRegions({TimelineRegion{0, at, accent}});
    // The handle stays non-draggable, so a press near it still grabs the bar and seeks.
    TimelineMarker handle;
    handle.at = at;
    handle.style = MarkerStyle::handle;
    handle.color = accent;
    m_timeline->setMarkers({handle});
}

} // namespace mirelune
