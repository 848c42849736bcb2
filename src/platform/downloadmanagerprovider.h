#pragma once

#include "core/serviceregistry.h"
#include "platform/downloadmanager.h"

#include <memory>

namespace mirelune {

// The background download manager, wired by the composition root; tests give one that they drive.
extern const Provider<std::shared_ptr<DownloadManager>> downloadManagerProvider;

} // namespace mirelune
