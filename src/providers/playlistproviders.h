#pragma once

#include "core/serviceregistry.h"

#include <memory>

namespace mirelune {

class PlaylistResolver;

// Playlists come from any station's server: a plain client, so no account token ever goes along.
extern const Provider<std::shared_ptr<PlaylistResolver>> playlistResolverProvider;

} // namespace mirelune
