#pragma once

#include "core/serviceregistry.h"
#include "platform/securestore.h"

#include <memory>

namespace mirelune {

// The system keyring, wired by the composition root; tests give a MemorySecureStore.
extern const Provider<std::shared_ptr<SecureStore>> secureStoreProvider;

} // namespace mirelune
