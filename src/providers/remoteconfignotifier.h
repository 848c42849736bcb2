#pragma once

#include "core/singleflight.h"
#include "core/stateowner.h"
#include "models/remoteconfig.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace mirelune {

class Clock;
class ConfigApi;
class PreferencesStore;

// Holds the client configuration: the built-in default, then the cached document, then each fetched one.
class RemoteConfigNotifier final : public StateOwner<RemoteConfig> {
public:
    // Collaborators are reached when needed, so a rebuilt API client or store is picked up.
    struct Deps {
        std::shared_ptr<Clock> clock;
        std::function<std::shared_ptr<PreferencesStore>()> preferences;
        std::function<std::shared_ptr<ConfigApi>()> api;
        // Throws when the version cannot be determined.
        std::function<QCoro::Task<QString>()> appVersion;
        QString platform;
    };

    explicit RemoteConfigNotifier(Deps deps);

    // Start-up: the cached configuration, then a fetch when it is stale. Never throws.
    QCoro::Task<> init();
    // Joins a running fetch instead of starting a second one. Never throws.
    QCoro::Task<> refresh();
    QCoro::Task<> refreshIfStale();
    // True once per recommended version, remembered across restarts; false when the store fails.
    bool shouldNudge(const QString &recommended);

private:
    void loadCache();
    QCoro::Task<> fetch();
    void writeCache(const RemoteConfig &config);

    Deps m_deps;
    SingleFlight<void> m_refresh;
};

} // namespace mirelune
