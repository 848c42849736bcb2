#pragma once

#include "models/recording.h"

namespace mirelune {

// The orders of the recordings list.
enum class RecordingSort { newest, title, artist, album };

// Negative when `a` goes first, positive when `b` does, 0 when they tie completely.
int compareRecordings(RecordingSort sort, const Recording &a, const Recording &b);
// For sorting: whether `a` goes before `b`.
bool recordingLess(RecordingSort sort, const Recording &a, const Recording &b);

} // namespace mirelune
