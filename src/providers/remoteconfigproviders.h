#pragma once

#include "core/serviceregistry.h"
#include "models/navconfig.h"
#include "models/remoteconfig.h"
#include "models/updateseverity.h"
#include "providers/remoteconfignotifier.h"

#include <QString>

#include <memory>

namespace mirelune {

class ConfigApi;

// The application's version without a build number ("1.4.2+17" gives "1.4.2").
QString applicationVersionName();

// A plain client with its own time limit; the configuration is the same for every user, so no token.
extern const Provider<std::shared_ptr<ConfigApi>> configApiProvider;

extern const AsyncProvider<QString> appVersionProvider;

// Lives for the whole run; start-up calls init().
extern const StateProvider<RemoteConfigNotifier> remoteConfigProvider;

// A missing flag counts as on. Watchers hear only about their own flag.
extern const ProviderFamily<QString, bool> flagProvider;

extern const ProviderFamily<QString, QString> copyProvider;

extern const Provider<NavConfig> navConfigProvider;

// None while the version is not known.
extern const Provider<UpdateSeverity> updateSeverityProvider;

} // namespace mirelune
