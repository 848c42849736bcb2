#include "quillet/providers/authproviders.h"

namespace mirelune {

namespace {

// The hooks both services share. Each looks the registry up at call time, so rebuilt entries are picked up and
// nothing is touched once the registry is gone.
struct SessionAccess {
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
        if (registry && registry->read(sessionExpiredProvider))
            registry->set(sessionExpiredProvider, false);
    }
    std::shared_ptr<TokenRefresher> refresher() const
    {
        return registry ? registry->read(tokenRefresherProvider) : nullptr;
    }
};

} // namespace

TokenRefresherHooks tokenRefresherHooks(Ref &ref)
{
    const SessionAccess session{&ref.registry()};
    TokenRefresherHooks hooks;
    hooks.oidc = [session]() { return session.oidc(); };
    hooks.syncApi = [session]() { return session.syncApi(); };
    hooks.sessionRefreshToken = [session]() -> std::optional<QString> {
        return session.registry ? session.registry->read(storeProvider).refreshToken : std::nullopt;
    };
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
    hooks.forgetSession = [session]() {
        if (!session.registry)
            return;
        const auto store = session.registry->owner(storeProvider);
        store->clearOidcTokens();
        store->clearUser();
    };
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

std::optional<QString> storedAccessToken(ServiceRegistry *registry)
{
    if (!registry)
        return std::nullopt;
    std::optional<QString> token = registry->read(storeProvider).accessToken;
    if (!token || token->isEmpty())
        return std::nullopt;
    return token;
}

QCoro::Task<std::optional<QString>> refreshAccessToken(QPointer<ServiceRegistry> registry)
{
    if (!registry)
        co_return std::nullopt;
    const std::shared_ptr<TokenRefresher> refresher = registry->read(tokenRefresherProvider);
    QCoro::Task<std::optional<QString>> renewing = refresher->refreshAccessToken();
    const std::optional<QString> token = co_await std::move(renewing);
    co_return token;
}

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
