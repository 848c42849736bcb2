#pragma once

#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "speaker/zoneplayercache.h"

namespace mirelune {

// The program's speaker objects, on the program's clock.
inline const Provider<std::shared_ptr<ZonePlayerCache>> zonePlayerCacheProvider{
    "zonePlayerCacheProvider",
    [](Ref &ref) -> std::shared_ptr<ZonePlayerCache> { return ZonePlayerCache::create(ref.watch(clockProvider)); }};

} // namespace mirelune
