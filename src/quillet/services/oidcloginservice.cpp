#include "quillet/services/oidcloginservice.h"

#include "core/apperror.h"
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
    if (m_loginInProgress)
        throw AppError(QStringLiteral("A login is already in progress"));
    const std::shared_ptr<OidcService> oidc = m_hooks.oidc();
    if (!oidc)
        throw sessionGone();
    m_loginInProgress = true;
    // Cleared when this frame ends, however the sign-in ends.
    struct ClearFlag {
        OidcLoginService *service;
        ~ClearFlag() { service->m_loginInProgress = false; }
    } clearFlag{this};

    OidcTokens tokens = co_await oidc->login();
    co_await _completeLogin(std::move(tokens));
}

QCoro::Task<> OidcLoginService::_completeLogin(OidcTokens tokens)
{
    auto self = shared_from_this();
    const std::shared_ptr<SyncApi> syncApi = m_hooks.syncApi();
    if (!syncApi)
        throw sessionGone();
    m_hooks.setTokens(tokens);
    syncApi->setAccessToken(tokens.accessToken);
    m_hooks.clearSessionExpired();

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
    // The backend already knowing the user is no failure: the previous user record stays.
    if (failure && !SyncApi::isAlreadyRegistered(failure))
        std::rethrow_exception(failure);

    if (tokens.refreshToken)
        co_await m_credentials->storeRefreshToken(*tokens.refreshToken);
}

QCoro::Task<> OidcLoginService::logoutOidc()
{
    auto self = shared_from_this();
    if (const std::shared_ptr<SyncApi> syncApi = m_hooks.syncApi())
        syncApi->setAccessToken(std::nullopt);
    m_hooks.setSignedOut();
    co_await m_credentials->clearAll();
    m_hooks.forgetSession();
}

QCoro::Task<> OidcLoginService::deleteAccount()
{
    auto self = shared_from_this();
    const std::shared_ptr<SyncApi> syncApi = m_hooks.syncApi();
    if (!syncApi)
        throw sessionGone();
    co_await syncApi->deleteAccount();
    co_await logoutOidc();
}

QCoro::Task<> OidcLoginService::resumeInterruptedLogin()
{
    auto self = shared_from_this();
    co_await m_credentials->setAuthInProgress();
    co_await loginOidc(true);
}

} // namespace mirelune
