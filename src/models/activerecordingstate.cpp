/*
 * Derives the next recording state from a copy, so a change can replace the track title but has no
 * way to clear it.
 */
#include "models/activerecordingstate.h"

namespace mirelune {

ActiveRecordingState ActiveRecordingState::copyWith(const ActiveRecordingChanges &changes) const
{
    ActiveRecordingState next = *this;
    if (changes.bytesWritten)
        next.bytesWritten = *changes.bytesWritten;
    if (changes.currentTrackTitle)
        next.currentTrackTitle = *changes.currentTrackTitle;
    return next;
}

} // namespace mirelune
