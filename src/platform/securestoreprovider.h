#pragma once

#include "core/serviceregistry.h"
#include "platform/securestore.h"

#include <memory>

namespace mirelune {

// The system keyring; tests override it with a MemorySecureStore.
extern const Provider<std::shared_ptr<SecureStore>> secureStoreProvider;

} // namespace mirelune
