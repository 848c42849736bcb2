/*
 * Builds the client for the user's stations and the notifier that uses it; the notifier reads the
 * client entry for each request, so it picks up a rebuilt one without being recreated itself.
 */
#include "providers/mystationsproviders.h"

#include "providers/mystationsnotifier.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/mystationsapi.h"

namespace mirelune {

const Provider<std::shared_ptr<MyStationsApi>> myStationsApiProvider{
    "myStationsApiProvider", [](Ref &ref) {
        const QuilletState state = ref.watch(storeProvider);
        // The base address and the auth client are watched too, so a change in either also
        // rebuilds the client.
        return std::make_shared<MyStationsApi>(ref.watch(apiBaseUrlProvider), ref.watch(authClientProvider),
                                               state.accessToken);
    }};

const StateProvider<MyStationsNotifier> myStationsProvider{
    "myStationsProvider", [](Ref &ref) { return std::make_shared<MyStationsNotifier>(ref); }};

} // namespace mirelune
