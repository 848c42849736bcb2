#pragma once

#include <QWidget>

#include <optional>

namespace mirelune {

class InterpolatedPlayhead;
class PlaybackTimeline;
class RegistryWatcher;
class ServiceRegistry;
class TimeLabel;
struct PlayerState;

// The on-demand scrub bar: elapsed time, a bar with the played part and a handle, and the total; a tap or drag
// on the bar seeks once the total is known.
class ScrubBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScrubBar)
public:
    explicit ScrubBar(ServiceRegistry &registry, QWidget *parent = nullptr);

    PlaybackTimeline *timeline() const { return m_timeline; }
    InterpolatedPlayhead *playhead() const { return m_playhead; }

private:
    void apply(const PlayerState &state);
    void build(std::optional<double> head);

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    TimeLabel *m_positionLabel;
    TimeLabel *m_durationLabel;
    PlaybackTimeline *m_timeline;
    InterpolatedPlayhead *m_playhead;
    std::optional<double> m_totalSeconds;
};

} // namespace mirelune
