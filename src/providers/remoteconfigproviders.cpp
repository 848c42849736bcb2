/*
 * Wires the remote configuration into the registry: the HTTP client, the application version, the
 * notifier that owns the configuration, and small providers cut from its state. Each of those
 * selects only its own part, such as one flag or the navigation. The notifier's entry watches
 * nothing itself; it reaches store, client and version through the registry at the time of use, so
 * a new base URL replaces the client without resetting the configuration.
 */
#include "providers/remoteconfigproviders.h"

#include "buildsettings.h"
#include "core/clockprovider.h"
#include "net/httpclientplain.h"
#include "platform/preferencesstoreprovider.h"
#include "providers/remoteconfignotifier.h"
#include "quillet/providers/quilletproviders.h"
#include "services/configapi.h"

#include <QCoreApplication>

namespace mirelune {

QString applicationVersionName()
{
    QString version = QCoreApplication::applicationVersion();
    // The version set on the application wins; the build setting is only the fallback. A text such
    // as "+17" comes out empty, which appVersionProvider turns into an error.
    if (version.isEmpty())
        version = QString::fromUtf8(build::appVersion);
    // The build number travels after "+" and is not part of the version name.
    return version.section(u'+', 0, 0).trimmed();
}

const Provider<std::shared_ptr<ConfigApi>> configApiProvider{
    "configApiProvider", [](Ref &ref) -> std::shared_ptr<ConfigApi> {
        const QString base = ref.watch(apiBaseUrlProvider);
        auto client = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        // The lambda shares ownership, so the client still exists when this entry is disposed of
        // and can be closed then.
        ref.onDispose([client]() { client->close(); });
        return std::make_shared<ConfigApi>(base, client);
    }};

const AsyncProvider<QString> appVersionProvider{"appVersionProvider", [](Ref) -> QCoro::Task<QString> {
                                                    const QString version = applicationVersionName();
                                                    // In RemoteConfigNotifier::fetch() this ends the
                                                    // refresh before a request is made.
                                                    if (version.isEmpty())
                                                        throw AppError(QStringLiteral("version unknown"));
                                                    co_return version;
                                                }};

const StateProvider<RemoteConfigNotifier> remoteConfigProvider{
    "remoteConfigProvider", [](Ref &ref) {
        // Becomes null when the registry is destroyed. The lambdas below then throw instead of
        // following a dangling pointer, and the notifier calls each of them inside a try block.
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
        // This lambda is a coroutine, and its captures live in the closure, not in the coroutine
        // frame. The caller has to keep the closure until the task is done; fetch() does so with
        // its copy of Deps.
        deps.appVersion = [registry]() -> QCoro::Task<QString> {
            if (!registry)
                throw AppError(QStringLiteral("registry gone"));
            QCoro::Task<QString> version = registry->future(appVersionProvider);
            co_return co_await std::move(version);
        };
        deps.platform = ConfigApi::platformName();
        return std::make_shared<RemoteConfigNotifier>(std::move(deps));
    }};

const ProviderFamily<QString, bool> flagProvider =
    providerFamily<QString, bool>("flagProvider", [](Ref &ref, const QString &name) {
        // The name is captured by value because the selector runs again on later configuration
        // changes, after this call has returned.
        return ref.watch(remoteConfigProvider, [name](const RemoteConfig &c) { return c.flag(name); });
    });

const ProviderFamily<QString, QString> copyProvider =
    providerFamily<QString, QString>("copyProvider", [](Ref &ref, const QString &key) {
        return ref.watch(remoteConfigProvider, [key](const RemoteConfig &c) { return c.text(key); });
    });

const Provider<NavConfig> navConfigProvider{
    "navConfigProvider",
    [](Ref &ref) { return ref.watch(remoteConfigProvider, [](const RemoteConfig &c) { return c.nav; }); }};

const Provider<UpdateSeverity> updateSeverityProvider{
    "updateSeverityProvider", [](Ref &ref) {
        const AsyncState<QString> version = ref.watch(appVersionProvider);
        // Both values are watched before the early return, so a change of either one rebuilds this
        // entry even while the version is unknown.
        const VersionGate gate = ref.watch(remoteConfigProvider, [](const RemoteConfig &c) { return c.version; });
        // Covers a version that is still loading as well as one that failed without leaving a
        // value.
        if (!version.hasValue())
            return UpdateSeverity::none;
        return updateSeverity(gate, version.requireValue());
    }};

} // namespace mirelune
