#pragma once

#include "services/deviceidentity.h"

#include <memory>

namespace mirelune {

class PreferencesStore;

// Loads the installation id from the preferences store, creating and saving it on first use.
class DeviceIdentityService {
public:
    explicit DeviceIdentityService(std::shared_ptr<PreferencesStore> preferences);

    // Throws AppError when the store cannot be read or the new id cannot be written.
    DeviceIdentity load() const;

    static QString operatingSystemName();

private:
    std::shared_ptr<PreferencesStore> m_preferences;
};

} // namespace mirelune
