#pragma once

#include "core/serviceregistry.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/proxyapi.h"

#include <memory>

namespace mirelune {

// Watches the whole account state, so every new access token builds a new client carrying it.
inline const Provider<std::shared_ptr<ProxyApi>> proxyApiProvider{
    "proxyApiProvider", [](Ref &ref) {
        const QuilletState state = ref.watch(storeProvider);
        return std::make_shared<ProxyApi>(state.settings.syncServerHost, ref.watch(authClientProvider),
                                          state.accessToken);
    }};

} // namespace mirelune
