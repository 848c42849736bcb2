/*
 * Builds the HTTP client for signed-in calls by wrapping a plain client in an AuthClient with
 * three callbacks: one reads the current token from the store, one renews it, one raises
 * sessionExpiredProvider.
 */
#include "quillet/providers/authclientprovider.h"

#include "core/clockprovider.h"
#include "net/httpclientplain.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "quillet/services/authclient.h"

#include <QPointer>

namespace mirelune {

const Provider<std::shared_ptr<HttpClient>> authClientProvider{
    "authClientProvider", [](Ref &ref) -> std::shared_ptr<HttpClient> {
        auto inner = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        // The client is shared and can outlive the registry; the callbacks then see a null pointer
        // and give no token instead of reading a dead object.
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
