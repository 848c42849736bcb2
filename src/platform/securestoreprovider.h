#pragma once

#include "core/serviceregistry.h"
#include "platform/keychainsecurestore.h"

#include <memory>

namespace mirelune {

// The system keyring; tests override it with a MemorySecureStore.
inline const Provider<std::shared_ptr<SecureStore>> secureStoreProvider{
    "secureStoreProvider",
    [](Ref &) -> std::shared_ptr<SecureStore> { return std::make_shared<KeychainSecureStore>(); }};

} // namespace mirelune
