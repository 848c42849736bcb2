#pragma once

#include "models/playerstate.h"
#include "playback/playbackoutput.h"

#include <optional>

namespace mirelune {

// What the controller makes of a report of its output.
struct StatusChange {
    // The status to show; none keeps the one shown.
    std::optional<PlayStatus> status;
    // A live stream broke: recover it.
    bool recover = false;
    // An on-demand item ended, `completed` when it played to its very end. It stays loaded, and nothing else starts
    // by itself.
    bool itemEnded = false;
    bool completed = false;
    bool operator==(const StatusChange &) const = default;
};

// `started`: the start under way, if any, has told the output to play. An end before that is a start failing, or a
// source dropped after one failed, which the start reports itself; and a source that opened before that is no pause.
StatusChange statusChangeFor(OutputState reported, const PlayerState &state, bool started);

} // namespace mirelune
