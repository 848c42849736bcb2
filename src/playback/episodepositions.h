#pragma once

#include "core/clock.h"
#include "core/stateowner.h"
#include "models/playerstate.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirelune {

class PodcastApi;

// Where listening positions are kept: the account's podcast client and its token.
struct PositionsAccount {
    std::shared_ptr<PodcastApi> api;
    QString token;
};

// The listening positions of podcast episodes on the service: where an episode resumes, and saves of the
// position while it plays (every kSaveEvery, and whenever asked). Nothing here ever fails: a position that cannot
// be had is 0, a save that cannot be made is dropped.
class EpisodePositions {
public:
    static constexpr std::chrono::seconds kSaveEvery{15};
    // Asked at every call, since clients are rebuilt for every new token: none when signed out. It may throw.
    using AccountLookup = std::function<std::optional<PositionsAccount>()>;

    // `player` holds the episode, position and duration the periodic save sends.
    EpisodePositions(std::shared_ptr<Clock> clock, const StateOwner<PlayerState> &player, AccountLookup account);
    EpisodePositions(const EpisodePositions &) = delete;
    EpisodePositions &operator=(const EpisodePositions &) = delete;

    // Whole seconds to start the episode at: the stored position, or 0 when it is finished, under a second, or
    // cannot be had.
    QCoro::Task<qint64> resumePosition(QString episodeId);
    // Saves the position of the episode in `now`: nothing without one, and nothing before its position is known
    // unless it is `completed` (a save then would put 0 over the position stored before).
    QCoro::Task<> save(PlayerState now, bool completed);
    // Saves the player's episode every kSaveEvery, paused or not, in place of an earlier timer.
    void startSaving();
    void stopSaving();
    bool saving() const { return m_timer.active(); }

private:
    std::shared_ptr<Clock> m_clock;
    const StateOwner<PlayerState> &m_player;
    AccountLookup m_account;
    TimerHandle m_timer;
};

} // namespace mirelune
