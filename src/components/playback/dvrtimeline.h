#pragma once

#include <QWidget>

#include <functional>

namespace mirelune {

class PlaybackTimeline;
class RegistryWatcher;
class ServiceRegistry;
struct PlayerState;

// The live rewind timeline of the live now-playing screen: a 600-second span with live at its right end, the
// rewind window as a region and a handle at the playing point. On this device it follows the engine's seekable
// window; on a speaker the distance behind live of the last cast.
class DvrTimeline final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DvrTimeline)
public:
    static constexpr double kSpan = 600;
    static constexpr int kAtLiveBelow = 8;
    // The smallest distance behind live a speaker is ever cast at.
    static constexpr int kSpeakerCushion = 18;

    enum class Mode { none, inactive, active };

    // What the timeline shows for a player state, in whole seconds.
    struct View {
        Mode mode = Mode::none;
        bool speaker = false;
        int window = 0; // clamped to 0 … span
        int behind = 0; // 0 near live, clamped to 0 … span
        // Where the handle sits on the bar (span − behind, kept within the window's region).
        double handleAt = kSpan;
        bool operator==(const View &) const = default;
    };
    static View viewOf(const PlayerState &state);
    // Seconds behind live for a drag or tap at bar time `t`.
    static int behindAt(const View &view, double t);
    // Whether the now-playing screen's 30-second live buttons are shown, and whether they work.
    static bool showsLiveButtons(const PlayerState &state);
    static bool enablesLiveButtons(const PlayerState &state);

    // Seeking on a speaker goes through `speakerSeek` (seconds behind live); without it the timeline of a
    // speaker only shows.
    explicit DvrTimeline(ServiceRegistry &registry, QWidget *parent = nullptr);
    void setSpeakerSeek(std::function<void(int)> speakerSeek) { m_speakerSeek = std::move(speakerSeek); }

    PlaybackTimeline *timeline() const { return m_timeline; }
    const View &view() const { return m_view; }

private:
    void apply(const PlayerState &state);
    void seekBehind(int behind);
    void showHandle(double handleAt);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    PlaybackTimeline *m_timeline;
    std::function<void(int)> m_speakerSeek;
    View m_view;
    // The window of this device's engine when the view was made, for turning "behind" into a position.
    int m_deviceWindow = 0;
};

} // namespace mirelune
