/*
 * Builds the playlist resolver on a plain HTTP client of its own and closes that client when the
 * entry is disposed, even if somebody still holds the resolver.
 */
#include "providers/playlistproviders.h"

#include "core/clockprovider.h"
#include "net/httpclientplain.h"
#include "services/playlistresolver.h"

namespace mirelune {

const Provider<std::shared_ptr<PlaylistResolver>> playlistResolverProvider{
    "playlistResolverProvider", [](Ref &ref) -> std::shared_ptr<PlaylistResolver> {
        auto client = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        ref.onDispose([client]() { client->close(); });
        return std::make_shared<PlaylistResolver>(client);
    }};

} // namespace mirelune
