/*
 * Gives the secure store provider a builder that makes a KeychainSecureStore, handed out as a
 * SecureStore.
 */
#include "platform/securestoreprovider.h"

#include "platform/keychainsecurestore.h"

namespace mirelune {

const Provider<std::shared_ptr<SecureStore>> secureStoreProvider{
    "secureStoreProvider",
    [](Ref &) -> std::shared_ptr<SecureStore> { return std::make_shared<KeychainSecureStore>(); }};

} // namespace mirelune
