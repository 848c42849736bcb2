#pragma once

#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "models/remoteconfig.h"
#include "models/updateseverity.h"
#include "platform/preferencesstoreprovider.h"
#include "providers/remoteconfignotifier.h"
#include "quillet/providers/quilletproviders.h"
#include "services/configapi.h"
#include "services/httpclientplain.h"

#include <QString>

#include <memory>

namespace mirelune {

// The application's version without a build number ("1.4.2+17" gives "1.4.2").
QString applicationVersionName();

// A plain client with its own time limit; the configuration is the same for every user, so no token.
inline const Provider<std::shared_ptr<ConfigApi>> configApiProvider{
    "configApiProvider", [](Ref &ref) -> std::shared_ptr<ConfigApi> {
        const QString base = ref.watch(apiBaseUrlProvider);
        auto client = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        ref.onDispose([client]() { client->close(); });
        return std::make_shared<ConfigApi>(base, client);
    }};

inline const AsyncProvider<QString> appVersionProvider{"appVersionProvider", [](Ref) -> QCoro::Task<QString> {
                                                           const QString version = applicationVersionName();
                                                           if (version.isEmpty())
                                                               throw AppError(QStringLiteral("version unknown"));
                                                           co_return version;
                                                       }};

// Lives for the whole run; start-up calls init().
inline const StateProvider<RemoteConfigNotifier> remoteConfigProvider{
    "remoteConfigProvider", [](Ref &ref) {
        QPointer<ServiceRegistry> registry(&ref.registry());
        RemoteConfigNotifier::Deps deps;
        deps.clock = ref.read(clockProvider);
        deps.preferences = [registry]() -> std::shared_ptr<PreferencesStore> {
            if (!registry)
                throw AppError(QStringLiteral("registry gone"));
            return registry->read(preferencesStoreProvider);
        };
        deps.api = [registry]() -> std::shared_ptr<ConfigApi> {
            if (!registry)
                throw AppError(QStringLiteral("registry gone"));
            return registry->read(configApiProvider);
        };
        deps.appVersion = [registry]() -> QCoro::Task<QString> {
            if (!registry)
                throw AppError(QStringLiteral("registry gone"));
            co_return co_await registry->future(appVersionProvider);
        };
        deps.platform = ConfigApi::platformName();
        return std::make_shared<RemoteConfigNotifier>(std::move(deps));
    }};

// A missing flag counts as on. Watchers hear only about their own flag.
inline const auto flagProvider = providerFamily<QString, bool>("flagProvider", [](Ref &ref, const QString &name) {
    return ref.watch(remoteConfigProvider, [name](const RemoteConfig &c) { return c.flag(name); });
});

inline const auto copyProvider = providerFamily<QString, QString>("copyProvider", [](Ref &ref, const QString &key) {
    return ref.watch(remoteConfigProvider, [key](const RemoteConfig &c) { return c.text(key); });
});

inline const Provider<NavConfig> navConfigProvider{
    "navConfigProvider",
    [](Ref &ref) { return ref.watch(remoteConfigProvider, [](const RemoteConfig &c) { return c.nav; }); }};

// None while the version is not known.
inline const Provider<UpdateSeverity> updateSeverityProvider{
    "updateSeverityProvider", [](Ref &ref) {
        const AsyncState<QString> version = ref.watch(appVersionProvider);
        const VersionGate gate = ref.watch(remoteConfigProvider, [](const RemoteConfig &c) { return c.version; });
        if (!version.hasValue())
            return UpdateSeverity::none;
        return updateSeverity(gate, version.requireValue());
    }};

} // namespace mirelune
