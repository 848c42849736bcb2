#pragma once

#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "services/httpclientplain.h"
#include "services/playlistresolver.h"

#include <memory>

namespace mirelune {

// Playlists come from any station's server: a plain client, so no account token ever goes along.
inline const Provider<std::shared_ptr<PlaylistResolver>> playlistResolverProvider{
    "playlistResolverProvider", [](Ref &ref) -> std::shared_ptr<PlaylistResolver> {
        auto client = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        ref.onDispose([client]() { client->close(); });
        return std::make_shared<PlaylistResolver>(client);
    }};

} // namespace mirelune
