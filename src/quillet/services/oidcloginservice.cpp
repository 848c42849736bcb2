#include "quillet/services/oidcloginservice.h"

#include "core/apperror.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"

namespace mirelune {

namespace {

AppError sessionGone()
{
    return AppError(QStringLiteral("The session has ended"));
}

} // namespace

OidcLoginService::OidcLoginService(ServiceRegistry *registry) : m_registry(registry) {}

QCoro::Task<> OidcLoginService::loginOidc(bool recovery)
{
    Q_UNUSED(recovery);
    auto self = shared_from_this();
    if (m_loginInProgress)
        throw AppError(QStringLiteral("A login is already in progress"));
    if (!m_registry)
        throw sessionGone();
    m_loginInProgress = true;
    // Cleared when this frame ends, however the sign-in ends.
    struct ClearFlag {
        OidcLoginService *service;
        ~ClearFlag() { service->m_loginInProgress = false; }
    } clearFlag{this};

    const auto oidc = m_registry->read(oidcServiceProvider);
    OidcTokens tokens = co_await oidc->login();
    co_await _completeLogin(std::move(tokens));
}

QCoro::Task<> OidcLoginService::_completeLogin(OidcTokens tokens)
{
    auto self = shared_from_this();
    if (!m_registry)
        throw sessionGone();
    m_registry->owner(storeProvider)->setOidcTokens(tokens.accessToken, tokens.expiry, tokens.refreshToken);
    const auto syncApi = m_registry->read(syncApiProvider);
    syncApi->setAccessToken(tokens.accessToken);
    if (m_registry->read(sessionExpiredProvider))
        m_registry->set(sessionExpiredProvider, false);

    std::exception_ptr failure;
    try {
        const RegisterResponse registered = co_await syncApi->registerOidc();
        if (!m_registry)
            throw sessionGone();
        UserState user;
        user.username = registered.username.value_or(registered.userId);
        user.userId = registered.userId;
        m_registry->owner(storeProvider)->setUser(user);
    } catch (...) {
        failure = std::current_exception();
    }
    // The backend already knowing the user is no failure: the previous user record stays.
    if (failure && !SyncApi::isAlreadyRegistered(failure))
        std::rethrow_exception(failure);

    if (tokens.refreshToken) {
        if (!m_registry)
            throw sessionGone();
        const auto credentials = m_registry->read(sessionCredentialsProvider);
        co_await credentials->storeRefreshToken(*tokens.refreshToken);
    }
}

QCoro::Task<> OidcLoginService::logoutOidc()
{
    auto self = shared_from_this();
    if (!m_registry)
        co_return;
    m_registry->read(syncApiProvider)->setAccessToken(std::nullopt);
    m_registry->owner(storeProvider)->setSignedOut();
    const auto credentials = m_registry->read(sessionCredentialsProvider);
    co_await credentials->clearAll();
    if (!m_registry)
        co_return;
    const auto store = m_registry->owner(storeProvider);
    store->clearOidcTokens();
    store->clearUser();
}

QCoro::Task<> OidcLoginService::deleteAccount()
{
    auto self = shared_from_this();
    if (!m_registry)
        throw sessionGone();
    const auto syncApi = m_registry->read(syncApiProvider);
    co_await syncApi->deleteAccount();
    co_await logoutOidc();
}

QCoro::Task<> OidcLoginService::resumeInterruptedLogin()
{
    auto self = shared_from_this();
    if (!m_registry)
        throw sessionGone();
    const auto credentials = m_registry->read(sessionCredentialsProvider);
    co_await credentials->setAuthInProgress();
    co_await loginOidc(true);
}

} // namespace mirelune
