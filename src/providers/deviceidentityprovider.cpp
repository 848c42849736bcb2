/*
 * Loads the device identity from the preferences store as an asynchronous registry entry.
 */
#include "providers/deviceidentityprovider.h"

#include "platform/preferencesstoreprovider.h"
#include "services/deviceidentityservice.h"

#include <memory>

namespace mirelune {

// `Ref` comes by value, so the coroutine frame holds its own copy.
const AsyncProvider<DeviceIdentity> deviceIdentityProvider{
    "deviceIdentityProvider", [](Ref ref) -> QCoro::Task<DeviceIdentity> {
        std::shared_ptr<PreferencesStore> preferences = ref.read(preferencesStoreProvider);
        co_return DeviceIdentityService(std::move(preferences)).load();
    }};

} // namespace mirelune
