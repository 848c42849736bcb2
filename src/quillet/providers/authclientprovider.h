#pragma once

#include "core/serviceregistry.h"
#include "providers/clockprovider.h"
#include "services/httpclient.h"
#include "services/httpclientplain.h"

#include <memory>

namespace mirelune {

// The HTTP client under every authenticated API client. The client is closed when the entry is disposed, so
// requests of a discarded generation end instead of lingering.
inline const Provider<std::shared_ptr<HttpClient>> authClientProvider{
    "authClientProvider", [](Ref &ref) -> std::shared_ptr<HttpClient> {
        auto client = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        ref.onDispose([client]() { client->close(); });
        return client;
    }};

} // namespace mirelune
