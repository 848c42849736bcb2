/*
 * Wires the account state into the registry: the two storage services are built from the platform
 * stores, the state owner from the storage service and the clock, and the remaining providers each
 * derive one value from the owner's state through a selector.
 */
#include "quillet/providers/quilletproviders.h"

#include "core/clockprovider.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "quillet/services/sessioncredentialsservice.h"
#include "quillet/services/storageservice.h"

namespace mirelune {

const Provider<std::shared_ptr<StorageService>> storageServiceProvider{
    "storageServiceProvider", [](Ref &ref) {
        return std::make_shared<StorageService>(ref.read(secureStoreProvider), ref.read(preferencesStoreProvider));
    }};

const Provider<std::shared_ptr<SessionCredentialsService>> sessionCredentialsProvider{
    "sessionCredentialsProvider", [](Ref &ref) {
        return std::make_shared<SessionCredentialsService>(ref.read(secureStoreProvider), ref.read(clockProvider));
    }};

// Built with the state not yet loaded; the stored values arrive once hydrate() is run on the
// owner.
const StateProvider<QuilletNotifier> storeProvider{"storeProvider", [](Ref &ref) {
                                                       return std::make_shared<QuilletNotifier>(
                                                           ref.read(storageServiceProvider), ref.read(clockProvider));
                                                   }};

const Provider<QString> apiBaseUrlProvider{
    "apiBaseUrlProvider",
    [](Ref &ref) { return ref.watch(storeProvider, [](const QuilletState &s) { return s.settings.syncServerHost; }); }};

// The selector holds its own reference to the clock and asks it for the time at each evaluation,
// so token expiry is judged at that moment and not at the time the provider was built.
const Provider<bool> signedInProvider{
    "signedInProvider", [](Ref &ref) {
        const std::shared_ptr<Clock> clock = ref.read(clockProvider);
        return ref.watch(storeProvider, [clock](const QuilletState &s) { return s.isOidcAuthenticated(clock->now()); });
    }};

const Provider<ThemeMode> themeModeProvider{
    "themeModeProvider",
    [](Ref &ref) { return ref.watch(storeProvider, [](const QuilletState &s) { return s.settings.themeMode; }); }};

} // namespace mirelune
