#include "playback/statuschange.h"

namespace mirelune {

StatusChange statusChangeFor(OutputState reported, const PlayerState &state, bool started)
{
    const PlayStatus status = state.status;
    const bool halted = status == PlayStatus::paused || status == PlayStatus::stopped;
    const bool ended = reported == OutputState::ended || reported == OutputState::completed;
    if (ended && !started && !halted)
        return {};
    if (ended && state.isOnDemand())
        return {PlayStatus::paused, false, true, reported == OutputState::completed};
    switch (reported) {
    case OutputState::loading:
        return {PlayStatus::loading};
    case OutputState::playing:
        return {PlayStatus::playing};
    case OutputState::paused:
        // Showing "paused" while the start goes on would flash a play button.
        if (!started && status == PlayStatus::loading)
            return {};
        return {PlayStatus::paused};
    case OutputState::ended:
    case OutputState::completed:
        break;
    }
    if (halted)
        return {PlayStatus::stopped};
    return {std::nullopt, true};
}

} // namespace mirelune
