#pragma once

#include "core/clock.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirelune {

struct PlayerState;

// Keeps live radio going: a stream that broke is retried after 2, 3, 5, 8, 13 and 21 s, the count starting
// again once the stream has played for 20 s; playback that fell far behind live, or resumes after a long pause,
// starts again at live.
class LiveRecovery {
public:
    static constexpr std::array<std::chrono::seconds, 6> kRetryDelays{
        std::chrono::seconds(2), std::chrono::seconds(3),  std::chrono::seconds(5),
        std::chrono::seconds(8), std::chrono::seconds(13), std::chrono::seconds(21)};
    static constexpr std::chrono::seconds kResetAfter{20};
    // How far live radio may fall behind the station before it starts again at live: well past what a pause that
    // resumes in place leaves buffered, plus a station's start-up burst.
    static constexpr std::chrono::seconds kBacklogLimit{60};
    // A pause of live radio this long or longer resumes at live; a shorter one continues from the buffer.
    static constexpr std::chrono::seconds kResumeLimit{30};

    // What to do about a stream that broke.
    struct Decision {
        enum class Action {
            // Nothing live is loaded: playback simply stops.
            stop,
            // Start the station again after `delay`.
            retry,
            // Every retry failed: stop and say so. The count starts again.
            giveUp,
        };
        Action action = Action::stop;
        std::chrono::seconds delay{0};
        bool operator==(const Decision &) const = default;
    };

    explicit LiveRecovery(std::shared_ptr<Clock> clock);

    // The stream of what `state` holds broke; a give-up is logged.
    Decision streamBroke(const PlayerState &state);
    // Runs `retry` once after `delay`, in place of a retry still waiting.
    void retryAfter(std::chrono::seconds delay, std::function<void()> retry);
    void cancelRetry();
    // The stream plays: unless it breaks within kResetAfter, the next break is the first again.
    void streamPlays();
    // Playback paused: the moment is kept for `live` radio, and forgotten for anything else.
    void paused(bool live);
    // Whether resuming now starts again at live: `state` is live radio paused kResumeLimit ago or longer. The pause
    // is forgotten either way.
    bool resumesAtLive(const PlayerState &state);
    // Forgets the attempts and the pause, and cancels every timer.
    void reset();
    int attempts() const { return m_attempts; }

    // Whether live playback must start again at live (which is logged): it plays, from the station's own stream (an
    // HLS window is behind on purpose), more than kBacklogLimit behind the newest audio received.
    static bool fallenBehind(const PlayerState &state, std::optional<std::chrono::milliseconds> behind);

private:
    std::shared_ptr<Clock> m_clock;
    int m_attempts = 0;
    TimerHandle m_retry;
    TimerHandle m_reset;
    std::optional<QDateTime> m_pausedAt;
};

} // namespace mirelune
