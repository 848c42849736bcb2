#pragma once

#include "core/serviceregistry.h"
#include "platform/preferencesstoreprovider.h"
#include "services/deviceidentity.h"
#include "services/deviceidentityservice.h"

#include <memory>

namespace mirelune {

// Loaded (or created) once per process; a failing preferences store is this entry's error.
inline const AsyncProvider<DeviceIdentity> deviceIdentityProvider{
    "deviceIdentityProvider", [](Ref ref) -> QCoro::Task<DeviceIdentity> {
        std::shared_ptr<PreferencesStore> preferences = ref.read(preferencesStoreProvider);
        co_return DeviceIdentityService(std::move(preferences)).load();
    }};

} // namespace mirelune
