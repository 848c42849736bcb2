#pragma once

#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "quillet/providers/quilletnotifier.h"
#include "quillet/services/sessioncredentialsservice.h"
#include "quillet/services/storageservice.h"

#include <memory>

namespace mirelune {

inline const Provider<std::shared_ptr<StorageService>> storageServiceProvider{
    "storageServiceProvider", [](Ref &ref) {
        return std::make_shared<StorageService>(ref.read(secureStoreProvider), ref.read(preferencesStoreProvider));
    }};

inline const Provider<std::shared_ptr<SessionCredentialsService>> sessionCredentialsProvider{
    "sessionCredentialsProvider", [](Ref &ref) {
        return std::make_shared<SessionCredentialsService>(ref.read(secureStoreProvider), ref.read(clockProvider));
    }};

// The account and settings state of the program.
inline const StateProvider<QuilletNotifier> storeProvider{
    "storeProvider", [](Ref &ref) {
        return std::make_shared<QuilletNotifier>(ref.read(storageServiceProvider), ref.read(clockProvider));
    }};

// The API base URL that backend clients are built on, as the account settings give it.
inline const Provider<QString> apiBaseUrlProvider{
    "apiBaseUrlProvider",
    [](Ref &ref) { return ref.watch(storeProvider, [](const QuilletState &s) { return s.settings.syncServerHost; }); }};

// Whether the user is signed in (`isOidcAuthenticated` by the registry's clock); changes only when that does.
inline const Provider<bool> signedInProvider{
    "signedInProvider", [](Ref &ref) {
        const std::shared_ptr<Clock> clock = ref.read(clockProvider);
        return ref.watch(storeProvider, [clock](const QuilletState &s) { return s.isOidcAuthenticated(clock->now()); });
    }};

// The chosen theme mode; changes only when the mode does.
inline const Provider<ThemeMode> themeModeProvider{
    "themeModeProvider",
    [](Ref &ref) { return ref.watch(storeProvider, [](const QuilletState &s) { return s.settings.themeMode; }); }};

} // namespace mirelune
