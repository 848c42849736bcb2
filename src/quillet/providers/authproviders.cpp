/*
 * Wires the sign-in services to the registry. The refresher and the login service are not handed
 * the store itself; they receive hooks, small functions that go through SessionAccess to read or
 * change the tokens, the user and the session flags. The login service also gets hooks into the
 * refresher to start a new session and to ask for the current one. The free functions at the end
 * serve callers that hold only a registry pointer, which may be null.
 */
#include "quillet/providers/authproviders.h"

#include "core/clockprovider.h"
#include "net/httpclientplain.h"
#include "platform/urlopenerprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "quillet/services/syncapi.h"

namespace mirelune {

const Provider<OidcSettings> oidcSettingsProvider{"oidcSettingsProvider",
                                                  [](Ref &) { return OidcSettings::fromBuild(); }};

const Provider<std::shared_ptr<OidcService>> oidcServiceProvider{
    "oidcServiceProvider", [](Ref &ref) {
        auto http = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        // The dispose callback holds its own share of the plain client, so it can close it whoever
        // else still uses the service.
        ref.onDispose([http]() { http->close(); });
        return std::make_shared<OidcService>(ref.read(oidcSettingsProvider), http, ref.read(urlOpenerProvider),
                                             ref.read(clockProvider));
    }};

const Provider<std::shared_ptr<SyncApi>> syncApiProvider{
    "syncApiProvider", [](Ref &ref) {
        auto http = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        ref.onDispose([http]() { http->close(); });
        auto api = std::make_shared<SyncApi>(ref.watch(apiBaseUrlProvider), http);
        api->setAccessToken(ref.read(storeProvider).accessToken);
        return api;
    }};

// Raised by the session-expired callback of authClientProvider and lowered through the
// clearSessionExpired hooks.
const ValueProvider<bool> sessionExpiredProvider{"sessionExpiredProvider", false};

const ValueProvider<bool> loginRecoveringProvider{"loginRecoveringProvider", false};

const Provider<std::shared_ptr<TokenRefresher>> tokenRefresherProvider{
    "tokenRefresherProvider", [](Ref &ref) {
        return std::make_shared<TokenRefresher>(ref.read(clockProvider), ref.read(sessionCredentialsProvider),
                                                tokenRefresherHooks(ref));
    }};

const Provider<std::shared_ptr<OidcLoginService>> oidcLoginProvider{
    "oidcLoginProvider", [](Ref &ref) {
        return std::make_shared<OidcLoginService>(ref.read(sessionCredentialsProvider), oidcLoginHooks(ref));
    }};

namespace {

// The hooks both services share. Each looks the registry up at call time, so rebuilt entries are picked up and
// nothing is touched once the registry is gone.
struct SessionAccess {
    // A copy of this pointer travels in each hook; it turns null when the registry is destroyed,
    // and the methods then return null or do nothing.
    QPointer<ServiceRegistry> registry;

    std::shared_ptr<OidcService> oidc() const { return registry ? registry->read(oidcServiceProvider) : nullptr; }
    std::shared_ptr<SyncApi> syncApi() const { return registry ? registry->read(syncApiProvider) : nullptr; }
    void setTokens(const OidcTokens &tokens) const
    {
        if (registry)
            registry->owner(storeProvider)->setOidcTokens(tokens.accessToken, tokens.expiry, tokens.refreshToken);
    }
    void setUser(const UserState &user) const
    {
        if (registry)
            registry->owner(storeProvider)->setUser(user);
    }
    void clearSessionExpired() const
    {
        // Writes only when the flag is up, so clearing it twice causes no second write.
        if (registry && registry->read(sessionExpiredProvider))
            registry->set(sessionExpiredProvider, false);
    }
    std::shared_ptr<TokenRefresher> refresher() const
    {
        return registry ? registry->read(tokenRefresherProvider) : nullptr;
    }
};

} // namespace

// No service is read here; the lookups happen when a hook is called, so building the refresher
// does not by itself build the OIDC service or the sync client.
TokenRefresherHooks tokenRefresherHooks(Ref &ref)
{
    const SessionAccess session{&ref.registry()};
    TokenRefresherHooks hooks;
    hooks.oidc = [session]() { return session.oidc(); };
    hooks.syncApi = [session]() { return session.syncApi(); };
    hooks.sessionRefreshToken = [session]() -> std::optional<QString> {
        return session.registry ? session.registry->read(storeProvider).refreshToken : std::nullopt;
    };
    // With the registry gone this answers false, not true.
    hooks.signedOut = [session]() { return session.registry && session.registry->read(storeProvider).signedOut; };
    hooks.setTokens = [session](const OidcTokens &tokens) { session.setTokens(tokens); };
    hooks.setUser = [session](const UserState &user) { session.setUser(user); };
    hooks.clearSessionExpired = [session]() { session.clearSessionExpired(); };
    return hooks;
}

OidcLoginHooks oidcLoginHooks(Ref &ref)
{
    const SessionAccess session{&ref.registry()};
    OidcLoginHooks hooks;
    hooks.oidc = [session]() { return session.oidc(); };
    hooks.syncApi = [session]() { return session.syncApi(); };
    hooks.setTokens = [session](const OidcTokens &tokens) { session.setTokens(tokens); };
    hooks.setUser = [session](const UserState &user) { session.setUser(user); };
    hooks.clearSessionExpired = [session]() { session.clearSessionExpired(); };
    hooks.setSignedOut = [session]() {
        if (session.registry)
            session.registry->owner(storeProvider)->setSignedOut();
    };
    // Drops both the tokens and the user, so that no user data stays in the store without its
    // session.
    hooks.forgetSession = [session]() {
        if (!session.registry)
            return;
        const auto store = session.registry->owner(storeProvider);
        store->clearOidcTokens();
        store->clearUser();
    };
    // Session numbers come from the refresher that also renews tokens, so login and renewal refer
    // to the same count. Without a registry both this hook and currentSession give 0.
    hooks.startNewSession = [session]() -> quint64 {
        const std::shared_ptr<TokenRefresher> refresher = session.refresher();
        return refresher ? refresher->startNewSession() : 0;
    };
    hooks.currentSession = [session]() -> quint64 {
        const std::shared_ptr<TokenRefresher> refresher = session.refresher();
        return refresher ? refresher->session() : 0;
    };
    return hooks;
}

// An empty token counts as none, so callers get either a non-empty text or nothing.
std::optional<QString> storedAccessToken(ServiceRegistry *registry)
{
    if (!registry)
        return std::nullopt;
    const QuilletState state = registry->read(storeProvider);
    if (!state.accessToken || state.accessToken->isEmpty())
        return std::nullopt;
    return state.accessToken;
}

// Takes the pointer by value because the coroutine may outlast its caller. The local shared
// pointer keeps the refresher alive during the wait, even if its entry is disposed, and the
// registry is not touched again afterwards.
QCoro::Task<std::optional<QString>> refreshAccessToken(QPointer<ServiceRegistry> registry)
{
    if (!registry)
        co_return std::nullopt;
    const std::shared_ptr<TokenRefresher> refresher = registry->read(tokenRefresherProvider);
    QCoro::Task<std::optional<QString>> renewing = refresher->refreshAccessToken();
    const std::optional<QString> token = co_await std::move(renewing);
    co_return token;
}

// Keeps the refresher alive in the same way as refreshAccessToken(); a missing registry counts as
// not unlocked.
QCoro::Task<bool> tryAutoUnlock(QPointer<ServiceRegistry> registry)
{
    if (!registry)
        co_return false;
    const std::shared_ptr<TokenRefresher> refresher = registry->read(tokenRefresherProvider);
    QCoro::Task<bool> unlocking = refresher->tryAutoUnlock();
    const bool unlocked = co_await std::move(unlocking);
    co_return unlocked;
}

} // namespace mirelune
