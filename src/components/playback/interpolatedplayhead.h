#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace mirelune {

// Moves a playhead smoothly between the player's position reports. Each frame while playing it hands the
// extrapolated head (seconds, or none) to its builder, which updates only the content widget it was given, so a
// whole screen is never rebuilt at frame rate. Small backward corrections of a late report are ignored.
class InterpolatedPlayhead final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InterpolatedPlayhead)
public:
    using Builder = std::function<void(std::optional<double> headSeconds)>;
    static constexpr qint64 kMaxExtrapolationMs = 1500;

    // Takes `content` into its layout; `builder` updates it from the head position.
    InterpolatedPlayhead(QWidget *content, Builder builder, QWidget *parent = nullptr);

    void setInputs(std::optional<std::chrono::milliseconds> position, bool playing, double speed);
    // The head at the current ticker time.
    std::optional<double> headPosition() const;
    bool tickerRunning() const { return m_frames.isActive(); }

    // Milliseconds of a monotonic clock; tests replace it.
    void setTickerSource(std::function<qint64()> nowMs);
    // Runs one frame: the builder gets the head position.
    void frame();

private:
    qint64 tickerNow() const;

    Builder m_builder;
    QTimer m_frames;
    QElapsedTimer m_elapsed;
    std::function<qint64()> m_tickerSource;

    std::optional<std::chrono::milliseconds> m_position;
    bool m_playing = false;
    double m_speed = 1.0;
    std::optional<double> m_anchor;
    qint64 m_anchorTime = 0;
    std::optional<qint64> m_lastReportedMs;
};

} // namespace mirelune
