/*
 * Defines the registry entry that builds the speaker cache, using create because the constructor
 * is private.
 */
#include "speaker/zoneplayercacheprovider.h"

#include "core/clockprovider.h"
#include "speaker/zoneplayercache.h"

namespace mirelune {

const Provider<std::shared_ptr<ZonePlayerCache>> zonePlayerCacheProvider{
    "zonePlayerCacheProvider",
    [](Ref &ref) -> std::shared_ptr<ZonePlayerCache> { return ZonePlayerCache::create(ref.watch(clockProvider)); }};

} // namespace mirelune
