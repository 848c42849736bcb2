/*
 * Supplies a NoUrlOpener as the provider's default, made when the registry asks for it.
 */
#include "platform/urlopenerprovider.h"

namespace mirelune {

const Provider<std::shared_ptr<UrlOpener>> urlOpenerProvider{
    "urlOpenerProvider", [](Ref &) -> std::shared_ptr<UrlOpener> { return std::make_shared<NoUrlOpener>(); }};

} // namespace mirelune
