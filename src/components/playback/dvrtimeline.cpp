/*
 * Reduces each player state to a View and draws it as a region and a handle on the timeline
 * widget. States arrive through the registry watcher; apply() stores the view and the device
 * window, and the seek callbacks read both later. Bar time and distance behind live mirror each
 * other (behind = kSpan - t). A seek on a speaker goes out through a callback as a distance, one
 * on this device goes to the player as a position.
 */
#include "components/playback/dvrtimeline.h"

#include "components/playback/playbacktimeline.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "theme/neucolors.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mirelune {

namespace {

int wholeSeconds(const std::optional<std::chrono::milliseconds> &d)
{
    return d ? static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*d).count()) : 0;
}

// This device's window and distance behind live, before display rules.
std::pair<int, int> deviceWindow(const PlayerState &state)
{
    // A duration of 300 s and a position of 280 s give a window of 300 and 20 s behind.
    const int window = wholeSeconds(state.duration);
    // An unknown playing point counts as live.
    const int behind = state.position ? window - wholeSeconds(state.position) : 0;
    return {window, behind};
}

} // namespace

DvrTimeline::View DvrTimeline::viewOf(const PlayerState &state)
{
    View view;
    int window = 0;
    int behind = 0;
    if (state.sonosDvrActive) {
        view.speaker = true;
        // The cushion comes off both numbers, so a cast 48 s behind live shows as 30; seekBehind()
        // adds it back.
        window = state.sonosDvrWindowSec - kSpeakerCushion;
        behind = state.sonosDvrBackSec - kSpeakerCushion;
    } else if (state.liveSeekable) {
        std::tie(window, behind) = deviceWindow(state);
        // An inactive view keeps its default window and handle, as the numbers are filled in
        // further down.
        if (!state.liveDvrAvailable()) {
            view.mode = Mode::inactive;
            return view;
        }
    } else {
        return view;
    }
    view.mode = Mode::active;
    // Small distances snap to live, and so do the negative ones that subtracting the cushion can
    // give.
    if (behind < kAtLiveBelow)
        behind = 0;
    view.window = std::clamp(window, 0, static_cast<int>(kSpan));
    view.behind = std::clamp(behind, 0, static_cast<int>(kSpan));
    // The handle may not leave the region: with a window of 300 and 400 s behind, 200 is raised to
    // 300.
    view.handleAt = std::clamp(kSpan - view.behind, kSpan - view.window, kSpan);
    return view;
}

// A bar time of 570 means 30 s behind live, but with a window of only 20 s the result is 20.
int DvrTimeline::behindAt(const View &view, double t)
{
    const int behind = static_cast<int>(std::lround(kSpan - t));
    return std::clamp(behind, 0, view.window);
}

bool DvrTimeline::showsLiveButtons(const PlayerState &state)
{
    return state.liveSeekable || state.sonosDvrActive;
}

bool DvrTimeline::enablesLiveButtons(const PlayerState &state)
{
    return state.sonosDvrActive || state.liveDvrAvailable();
}

DvrTimeline::DvrTimeline(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_timeline(new PlaybackTimeline(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_timeline);
    m_timeline->setTimelineHeight(40);
    m_timeline->setRange(0, kSpan);
    m_watcher->watch(audioPlayerProvider, [this](const PlayerState &state) { apply(state); });
}

void DvrTimeline::apply(const PlayerState &state)
{
    m_view = viewOf(state);
    // Kept unclamped, because m_view.window stops at kSpan while a seek position counts from the
    // start of the real window.
    m_deviceWindow = deviceWindow(state).first;
    setVisible(m_view.mode != Mode::none);
    if (m_view.mode == Mode::none)
        return;
    if (m_view.mode == Mode::inactive) {
        const NeuColors colors = NeuColors::of(this);
        m_timeline->setRegions({TimelineRegion{0, kSpan, withAlpha(colors.ink, 60)}});
        m_timeline->setMarkers({});
        // Drops the handler that an earlier active state may have set.
        m_timeline->setOnSeek(nullptr);
        return;
    }
    // The handler reads m_view when it is called, so it uses the view of the latest state.
    m_timeline->setOnSeek([this](double t) { seekBehind(behindAt(m_view, t)); });
    showHandle(m_view.handleAt);
}

// Redraws the region and handle without touching m_view, so a drag can call it repeatedly; the
// next apply() puts the handle back at the player's own point.
void DvrTimeline::showHandle(double handleAt)
{
    const QColor accent = NeuColors::of(this).tokens.accent;
    m_timeline->setRegions({TimelineRegion{kSpan - m_view.window, kSpan, accent}});
    TimelineMarker handle;
    handle.at = handleAt;
    handle.style = MarkerStyle::handle;
    handle.color = accent;
    handle.draggable = true;
    // The handle follows the drag; the seek happens where it is let go.
    handle.onDrag = [this](double t) { showHandle(std::clamp(t, kSpan - m_view.window, kSpan)); };
    handle.onDragEnd = [this](double t) { seekBehind(behindAt(m_view, t)); };
    m_timeline->setMarkers({handle});
}

void DvrTimeline::seekBehind(int behind)
{
    // The state can change during a drag, so the mode is checked again on release.
    if (m_view.mode != Mode::active)
        return;
    if (m_view.speaker) {
        if (m_speakerSeek)
            m_speakerSeek(behind + kSpeakerCushion);
        return;
    }
    // With a device window of 900 s, 30 s behind live is position 870 s. A distance beyond the
    // window ends at 0.
    const auto target = std::chrono::seconds(std::max(0, m_deviceWindow - behind));
    m_registry.owner(audioPlayerProvider)->seek(std::chrono::milliseconds(target));
}

} // namespace mirelune
