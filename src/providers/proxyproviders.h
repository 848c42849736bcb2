#pragma once

#include "core/serviceregistry.h"

#include <memory>

namespace mirelune {

class ProxyApi;

// Watches the whole account state, so every new access token builds a new client carrying it.
extern const Provider<std::shared_ptr<ProxyApi>> proxyApiProvider;

} // namespace mirelune
