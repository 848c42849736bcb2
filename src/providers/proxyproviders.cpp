/*
 * Builds the proxy client from the host in the settings, the authenticated client and the access
 * token. The whole state is watched, so a changed host takes effect as well; holders of the
 * earlier shared pointer keep the old client until they release it.
 */
#include "providers/proxyproviders.h"

#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/proxyapi.h"

namespace mirelune {

const Provider<std::shared_ptr<ProxyApi>> proxyApiProvider{"proxyApiProvider", [](Ref &ref) {
                                                               const QuilletState state = ref.watch(storeProvider);
                                                               return std::make_shared<ProxyApi>(
                                                                   state.settings.syncServerHost,
                                                                   ref.watch(authClientProvider), state.accessToken);
                                                           }};

} // namespace mirelune
