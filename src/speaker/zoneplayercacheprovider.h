#pragma once

#include "core/serviceregistry.h"

#include <memory>

namespace mirelune {

class ZonePlayerCache;

// The program's speaker objects, on the program's clock.
extern const Provider<std::shared_ptr<ZonePlayerCache>> zonePlayerCacheProvider;

} // namespace mirelune
