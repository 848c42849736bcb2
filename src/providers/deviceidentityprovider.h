#pragma once

#include "core/serviceregistry.h"
#include "services/deviceidentity.h"

namespace mirelune {

// Loaded (or created) once per process; a failing preferences store is this entry's error.
extern const AsyncProvider<DeviceIdentity> deviceIdentityProvider;

} // namespace mirelune
