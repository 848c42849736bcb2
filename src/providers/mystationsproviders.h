#pragma once

#include "core/serviceregistry.h"
#include "providers/mystationsnotifier.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/mystationsapi.h"

#include <memory>

namespace mirelune {

// Watches the whole account state, so every new access token builds a new client carrying it.
inline const Provider<std::shared_ptr<MyStationsApi>> myStationsApiProvider{
    "myStationsApiProvider", [](Ref &ref) {
        const QuilletState state = ref.watch(storeProvider);
        return std::make_shared<MyStationsApi>(ref.watch(apiBaseUrlProvider), ref.watch(authClientProvider),
                                               state.accessToken);
    }};

inline const StateProvider<MyStationsNotifier> myStationsProvider{
    "myStationsProvider", [](Ref &ref) { return std::make_shared<MyStationsNotifier>(ref); }};

} // namespace mirelune
