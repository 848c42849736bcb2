#pragma once

#include "core/serviceregistry.h"
#include "providers/remoteconfigproviders.h"
#include "theme/neutokens.h"

namespace mirelune {

// The built-in tokens with the remote theme laid over them; changes only when the theme part changes.
inline const Provider<NeuTokens> neuTokensProvider{
    "neuTokensProvider",
    [](Ref &ref) { return ref.watch(remoteConfigProvider, [](const RemoteConfig &c) { return c.theme; }).applyTo(); }};

} // namespace mirelune
