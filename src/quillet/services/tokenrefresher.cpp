#include "quillet/services/tokenrefresher.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "core/completion.h"
#include "core/logging.h"
#include "quillet/models/userstate.h"
#include "quillet/services/oidcservice.h"
#include "quillet/services/sessioncredentialsservice.h"
#include "quillet/services/syncapi.h"

namespace mirelune {

struct TokenRefresher::Renewal {
    CompletionSignal done;
    std::optional<QString> token;
    int waiters = 0;
};

TokenRefresher::TokenRefresher(std::shared_ptr<Clock> clock, std::shared_ptr<SessionCredentialsService> credentials,
                               TokenRefresherHooks hooks)
    : m_clock(std::move(clock)), m_credentials(std::move(credentials)), m_hooks(std::move(hooks))
{}

int TokenRefresher::renewalWaiters() const
{
    return m_renewal ? m_renewal->waiters : 0;
}

QCoro::Task<std::optional<QString>> TokenRefresher::refreshAccessToken()
{
    auto self = shared_from_this();
    if (m_lastFailure && m_lastFailure->msecsTo(m_clock->now()) < std::chrono::milliseconds(kQuietPeriod).count())
        co_return std::nullopt;

    const std::optional<QString> token = co_await _sharedRefresh();
    if (token)
        self->m_hooks.clearSessionExpired();
    co_return token;
}

QCoro::Task<std::optional<QString>> TokenRefresher::_sharedRefresh()
{
    auto self = shared_from_this();
    std::shared_ptr<Renewal> renewal = m_renewal;
    if (!renewal) {
        renewal = std::make_shared<Renewal>();
        m_renewal = renewal;
        runRenewal(self, renewal);
    }
    if (!renewal->done.isDone()) {
        ++renewal->waiters;
        co_await qCoro(&renewal->done, &CompletionSignal::done);
    }
    // Copied into a local first: co_return of a shared member would move it away from the other joiners.
    std::optional<QString> token = renewal->token;
    co_return token;
}

QCoro::Task<> TokenRefresher::runRenewal(std::shared_ptr<TokenRefresher> self, std::shared_ptr<Renewal> renewal)
{
    const std::optional<QString> token = co_await self->_doSharedRefresh();
    // Forgotten before the joiners wake, so a caller after this point starts a fresh renewal.
    if (self->m_renewal == renewal)
        self->m_renewal.reset();
    renewal->token = token;
    renewal->done.complete();
}

QCoro::Task<std::optional<QString>> TokenRefresher::_doSharedRefresh()
{
    auto self = shared_from_this();
    try {
        // The session's own token first: when the secure store could not keep a rotated token, the stored one has
        // already been used, and a provider that sees it again revokes the whole grant.
        std::optional<QString> refreshToken = m_hooks.sessionRefreshToken();
        if (!refreshToken)
            refreshToken = co_await m_credentials->loadRefreshToken();
        // Nothing to renew from is not a failure: no log line and no quiet period.
        if (!refreshToken)
            co_return std::nullopt;
        const std::shared_ptr<OidcService> oidc = m_hooks.oidc();
        if (!oidc)
            co_return std::nullopt;

        const OidcTokens tokens = co_await oidc->refresh(*refreshToken);
        m_hooks.setTokens(tokens);
        if (const std::shared_ptr<SyncApi> syncApi = m_hooks.syncApi())
            syncApi->setAccessToken(tokens.accessToken);
        if (tokens.refreshToken)
            co_await m_credentials->storeRefreshToken(*tokens.refreshToken);
        m_lastFailure.reset();
        co_return tokens.accessToken;
    } catch (...) {
        // The refresh token is kept: the next attempt after the quiet period may still succeed.
        qCWarning(lcAuth).noquote() << QStringLiteral("OIDC token refresh failed: ") +
                                           describeException(std::current_exception()).message;
        m_lastFailure = m_clock->now();
    }
    co_return std::nullopt;
}

QCoro::Task<bool> TokenRefresher::tryAutoUnlock()
{
    auto self = shared_from_this();
    SingleFlight<bool>::Operation operation = [self]() { return self->autoUnlockRun(); };
    QCoro::Task<bool> run = m_autoUnlock.run(std::move(operation));
    const bool unlocked = co_await std::move(run);
    co_return unlocked;
}

QCoro::Task<bool> TokenRefresher::autoUnlockRun()
{
    auto self = shared_from_this();
    const std::optional<QString> token = co_await _sharedRefresh();
    if (!token)
        co_return false;
    m_hooks.clearSessionExpired();

    const std::shared_ptr<SyncApi> syncApi = m_hooks.syncApi();
    if (!syncApi)
        co_return true;
    std::exception_ptr failure;
    try {
        const RegisterResponse registered = co_await syncApi->registerOidc();
        UserState user;
        user.username = registered.username.value_or(registered.userId);
        user.userId = registered.userId;
        m_hooks.setUser(user);
    } catch (...) {
        failure = std::current_exception();
    }
    // A user the backend already knows is the usual case after a restart.
    if (failure && !SyncApi::isAlreadyRegistered(failure))
        qCWarning(lcAuth).noquote() << QStringLiteral("Auto-login register failed: ") +
                                           describeException(failure).message;
    co_return true;
}

} // namespace mirelune
