#pragma once

#include "core/serviceregistry.h"
#include "providers/foldersnotifier.h"
#include "providers/recordingslibrarynotifier.h"

#include <QString>

#include <memory>
#include <optional>

namespace mirelune {

class RecordingsApi;

// Watches the whole account state, so every new access token builds a new client carrying it. No time limit:
// uploads of long recordings take as long as they take.
extern const Provider<std::shared_ptr<RecordingsApi>> recordingsApiProvider;

extern const StateProvider<RecordingsLibraryNotifier> recordingsLibraryProvider;

extern const StateProvider<FoldersNotifier> foldersProvider;

// The folder the recordings screen shows; none is the top level.
extern const ValueProvider<std::optional<QString>> currentFolderProvider;

} // namespace mirelune
