#pragma once

#include "core/serviceregistry.h"

#include <memory>

namespace mirelune {

class HttpClient;

// The HTTP client under every authenticated API client: the current access token on every request, one renewal
// and one repeat on 401, the session marked expired when renewal fails. Its inner client is closed when the
// entry is disposed, so requests of a discarded generation end instead of lingering.
extern const Provider<std::shared_ptr<HttpClient>> authClientProvider;

} // namespace mirelune
