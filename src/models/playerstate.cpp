/*
 * Builds the next playback record out of the current one and a set of changes. A field is assigned
 * only when its change is set, so a volume change leaves position and station alone.
 */
#include "models/playerstate.h"

namespace mirelune {

PlayerState PlayerState::copyWith(const PlayerStateChanges &c) const
{
    PlayerState next = *this;
    if (c.status)
        next.status = *c.status;
    if (c.volume)
        next.volume = *c.volume;
    if (c.speed)
        next.speed = *c.speed;
    if (c.streamTitle)
        next.streamTitle = c.streamTitle;
    // An unset change means "keep", so this path can replace a position, duration or stream title
    // but not return it to none.
    if (c.position)
        next.position = c.position;
    if (c.duration)
        next.duration = c.duration;
    if (c.errorNotice)
        next.errorNotice = c.errorNotice;
    if (c.liveSeekable)
        next.liveSeekable = *c.liveSeekable;
    if (c.sonosDvrActive)
        next.sonosDvrActive = *c.sonosDvrActive;
    if (c.sonosDvrBackSec)
        next.sonosDvrBackSec = *c.sonosDvrBackSec;
    if (c.sonosDvrWindowSec)
        next.sonosDvrWindowSec = *c.sonosDvrWindowSec;
    if (c.sleepTimerEndsAt)
        next.sleepTimerEndsAt = c.sleepTimerEndsAt;
    if (c.sleepAtEndOfEpisode)
        next.sleepAtEndOfEpisode = *c.sleepAtEndOfEpisode;
    // The clear flags come after the assignments, which is what makes them win.
    if (c.clearErrorNotice)
        next.errorNotice.reset();
    if (c.clearTakeoverNotice)
        next.takeoverNotice.reset();
    if (c.clearSleepTimer) {
        next.sleepTimerEndsAt.reset();
        next.sleepAtEndOfEpisode = false;
    }
    return next;
}

bool PlayerState::liveDvrAvailable() const
{
    // The cast drops the fraction: 19,999 ms counts as 19 and fails, 20,000 ms passes.
    return isLiveRadio() && duration && std::chrono::duration_cast<std::chrono::seconds>(*duration).count() > 19;
}

} // namespace mirelune
