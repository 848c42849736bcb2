#pragma once

#include "core/serviceregistry.h"
#include "providers/recordingnotifier.h"
#include "services/segmentsink.h"

#include <QString>

namespace mirelune {

// Where live recordings are written until the upload queue has staged them: "recordings" in the documents folder
// of appDirectoriesProvider.
extern const Provider<QString> recordingOutputDirProvider;

// How segment files are written; tests give sinks that fail like a full disk. Empty: files on disk.
extern const Provider<SegmentSinkFactory> segmentSinkFactoryProvider;

// The live recording. Segments an earlier run finished but never handed on go to the upload queue once the
// registry is complete.
extern const StateProvider<RecordingNotifier> activeRecordingProvider;

} // namespace mirelune
