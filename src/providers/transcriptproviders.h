#pragma once

#include "core/serviceregistry.h"
#include "models/transcriptcue.h"
#include "models/transcriptref.h"

#include <QList>

namespace mirelune {

// The cues of one transcript, fetched through the backend and parsed. Kept while a screen watches them: closing
// the transcript discards them and reopening fetches again. A failed fetch (network, status) is the error state.
extern const AsyncFamily<TranscriptRef, QList<TranscriptCue>> transcriptCuesProvider;

} // namespace mirelune
