#pragma once

#include "core/serviceregistry.h"

#include <vector>

namespace mirelune {

// The real platform services for every entry that only the composition root provides: the keyring, the settings
// file, libmpv on the sound device, the desktop's URL opener and file dialogs, the machine's network interfaces
// and UDP sockets, the download manager and the application's folders. Nothing else wires them.
std::vector<Override> desktopPlatform();

} // namespace mirelune
