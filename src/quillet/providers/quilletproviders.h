#pragma once

#include "core/serviceregistry.h"
#include "quillet/models/quilletstate.h"
#include "quillet/models/thememode.h"
#include "quillet/providers/quilletnotifier.h"

#include <QString>

#include <memory>

namespace mirelune {

class SessionCredentialsService;
class StorageService;

extern const Provider<std::shared_ptr<StorageService>> storageServiceProvider;

extern const Provider<std::shared_ptr<SessionCredentialsService>> sessionCredentialsProvider;

// The account and settings state of the program.
extern const StateProvider<QuilletNotifier> storeProvider;

// The API base URL that backend clients are built on, as the account settings give it.
extern const Provider<QString> apiBaseUrlProvider;

// Whether the user is signed in (`isOidcAuthenticated` by the registry's clock); changes only when that does.
extern const Provider<bool> signedInProvider;

// The chosen theme mode; changes only when the mode does.
extern const Provider<ThemeMode> themeModeProvider;

} // namespace mirelune
