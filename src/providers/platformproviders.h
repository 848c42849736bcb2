#pragma once

#include "core/serviceregistry.h"
#include "platform/preferencesstore.h"
#include "platform/settingspreferences.h"
#include "services/deviceidentity.h"
#include "services/deviceidentityservice.h"

#include <memory>

namespace mirelune {

// The preferences of this user; tests override it with a MemoryPreferences.
inline const Provider<std::shared_ptr<PreferencesStore>> preferencesStoreProvider{
    "preferencesStoreProvider",
    [](Ref &) -> std::shared_ptr<PreferencesStore> { return std::make_shared<SettingsPreferences>(); }};

// Loaded (or created) once per process; a failing preferences store is this entry's error.
inline const AsyncProvider<DeviceIdentity> deviceIdentityProvider{
    "deviceIdentityProvider", [](Ref ref) -> QCoro::Task<DeviceIdentity> {
        std::shared_ptr<PreferencesStore> preferences = ref.read(preferencesStoreProvider);
        co_return DeviceIdentityService(std::move(preferences)).load();
    }};

} // namespace mirelune
