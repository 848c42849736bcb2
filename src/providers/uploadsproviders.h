#pragma once

#include "core/serviceregistry.h"
#include "providers/uploadsnotifier.h"

#include <QString>

namespace mirelune {

// Where queued files wait for their upload: "uploads" in the support folder of appDirectoriesProvider.
extern const Provider<QString> uploadStagingDirProvider;

// The upload queue. It starts (or picks up the queue of an earlier run) once an access token is there, and
// retries waiting jobs when the network comes back.
extern const StateProvider<UploadsNotifier> uploadsProvider;

} // namespace mirelune
