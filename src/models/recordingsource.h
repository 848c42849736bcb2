#pragma once

#include <QString>

namespace mirelune {

// How the audio of a recording came to be.
enum class RecordingSource { stream, mic, upload };

// The value's name, as the backend reads it.
QString recordingSourceName(RecordingSource source);
// "upload" and "mic" (exact case) give their values; anything else is a stream recording.
RecordingSource recordingSourceFromName(const QString &name);

} // namespace mirelune
