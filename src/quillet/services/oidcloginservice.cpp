#include "quillet/services/oidcloginservice.h"

#include "core/apperror.h"
#include "core/completion.h"
#include "quillet/models/userstate.h"
#include "quillet/services/oidcservice.h"
#include "quillet/services/sessioncredentialsservice.h"
#include "quillet/services/syncapi.h"

namespace mirelune {

namespace {

AppError sessionGone()
{
    return AppError(QStringLiteral("The session has ended"));
}

} // namespace

OidcLoginService::OidcLoginService(std::shared_ptr<SessionCredentialsService> credentials, OidcLoginHooks hooks)
    : m_credentials(std::move(credentials)), m_hooks(std::move(hooks))
{}

QCoro::Task<> OidcLoginService::loginOidc(bool recovery)
{
    Q_UNUSED(recovery);
    auto self = shared_from_this();
    if (m_attempt)
        throw AppError(QStringLiteral("A login is already in progress"));
    const std::shared_ptr<OidcService> oidc = m_hooks.oidc();
    if (!oidc)
        throw sessionGone();
    auto attempt = std::make_shared<CompletionSignal>();
    m_attempt = attempt;
    // Cleared when this frame ends, however the sign-in ends, unless a cancel already made way for another one.
    struct EndAttempt {
        OidcLoginService *service;
        std::shared_ptr<CompletionSignal> attempt;
        ~EndAttempt()
        {
            if (service->m_attempt == attempt)
                service->m_attempt.reset();
        }
    } endAttempt{this, attempt};

    // A cancel reaches this sign-in only until its tokens are here; from then on it completes.
    QCoro::Task<OidcTokens> signingIn = oidc->login(attempt);
    OidcTokens tokens = co_await std::move(signingIn);
    QCoro::Task<> completing = _completeLogin(std::move(tokens));
    co_await std::move(completing);
}

void OidcLoginService::cancelLogin()
{
    if (const std::shared_ptr<CompletionSignal> attempt = std::exchange(m_attempt, nullptr))
        attempt->complete();
}

QCoro::Task<> OidcLoginService::_completeLogin(OidcTokens tokens)
{
    auto self = shared_from_this();
    const std::shared_ptr<SyncApi> syncApi = m_hooks.syncApi();
    if (!syncApi)
        throw sessionGone();
    // A renewal of the previous session that is still under way must not overwrite these tokens.
    const quint64 session = m_hooks.startNewSession();
    m_hooks.setTokens(tokens);
    syncApi->setAccessToken(tokens.accessToken);
    m_hooks.clearSessionExpired();

    std::exception_ptr failure;
    std::optional<RegisterResponse> registered;
    try {
        QCoro::Task<RegisterResponse> registering = syncApi->registerOidc();
        registered = co_await std::move(registering);
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_hooks.currentSession() != session) {
        // Signed out (or in anew) while the backend answered: this sign-in's user and refresh token are not kept.
        const std::shared_ptr<OidcService> oidc = m_hooks.oidc();
        if (oidc && tokens.refreshToken) {
            QCoro::Task<> revoking = oidc->revoke(*tokens.refreshToken);
            co_await std::move(revoking);
        }
        co_return;
    }
    if (registered) {
        UserState user;
        user.username = registered->username.value_or(registered->userId);
        user.userId = registered->userId;
        m_hooks.setUser(user);
    }
    // The backend already knowing the user is no failure: the previous user record stays.
    if (failure && !SyncApi::isAlreadyRegistered(failure))
        std::rethrow_exception(failure);

    if (tokens.refreshToken) {
        QCoro::Task<> storing = m_credentials->storeRefreshToken(*tokens.refreshToken);
        co_await std::move(storing);
    }
}

QCoro::Task<> OidcLoginService::logoutOidc()
{
    auto self = shared_from_this();
    // First of all, so that a renewal or registration answered from now on finds its session gone.
    m_hooks.startNewSession();
    if (const std::shared_ptr<SyncApi> syncApi = m_hooks.syncApi())
        syncApi->setAccessToken(std::nullopt);
    m_hooks.setSignedOut();
    QCoro::Task<> clearing = m_credentials->clearAll();
    co_await std::move(clearing);
    m_hooks.forgetSession();
}

QCoro::Task<> OidcLoginService::deleteAccount()
{
    auto self = shared_from_this();
    const std::shared_ptr<SyncApi> syncApi = m_hooks.syncApi();
    if (!syncApi)
        throw sessionGone();
    QCoro::Task<> deleting = syncApi->deleteAccount();
    co_await std::move(deleting);
    QCoro::Task<> signingOut = logoutOidc();
    co_await std::move(signingOut);
}

QCoro::Task<> OidcLoginService::resumeInterruptedLogin()
{
    auto self = shared_from_this();
    QCoro::Task<> clearing = m_credentials->setAuthInProgress();
    co_await std::move(clearing);
    QCoro::Task<> signingIn = loginOidc(true);
    co_await std::move(signingIn);
}

} // namespace mirelune
