#pragma once

#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "quillet/services/authclient.h"
#include "services/httpclient.h"
#include "services/httpclientplain.h"

#include <QPointer>

#include <memory>

namespace mirelune {

// The HTTP client under every authenticated API client: the current access token on every request, one renewal
// and one repeat on 401, the session marked expired when renewal fails. Its inner client is closed when the
// entry is disposed, so requests of a discarded generation end instead of lingering.
inline const Provider<std::shared_ptr<HttpClient>> authClientProvider{
    "authClientProvider", [](Ref &ref) -> std::shared_ptr<HttpClient> {
        auto inner = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        const QPointer<ServiceRegistry> registry(&ref.registry());
        auto client = std::make_shared<AuthClient>(
            inner,
            [registry]() -> std::optional<QString> {
                return registry ? registry->read(storeProvider).accessToken : std::nullopt;
            },
            [registry]() { return refreshAccessToken(registry); },
            [registry]() {
                // A user who signed out has no session left to expire.
                if (registry && !registry->read(sessionExpiredProvider) && !registry->read(storeProvider).signedOut)
                    registry->set(sessionExpiredProvider, true);
            });
        ref.onDispose([client]() { client->close(); });
        return client;
    }};

} // namespace mirelune
