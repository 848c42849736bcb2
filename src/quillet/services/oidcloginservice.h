#pragma once

#include "quillet/services/oidctokens.h"

#include <QPointer>

#include <QCoroTask>

#include <memory>

namespace mirelune {

class ServiceRegistry;

// The interactive sign-in, sign-out and account deletion of the registry's session. One interactive sign-in
// at a time: a second one while the first runs is refused at once.
class OidcLoginService : public std::enable_shared_from_this<OidcLoginService> {
public:
    explicit OidcLoginService(ServiceRegistry *registry);

    // True while loginOidc runs; the automatic sign-in does not start meanwhile.
    bool loginInProgress() const { return m_loginInProgress; }

    // Signs in through the browser, registers the user with the backend and keeps the refresh token.
    // `recovery` only matters to a browser-hosted build.
    QCoro::Task<> loginOidc(bool recovery = false);
    // Forgets the session on this device; asks nothing of the identity provider or the backend.
    QCoro::Task<> logoutOidc();
    // Deletes the account at the backend, then signs out. A failure leaves the user signed in.
    QCoro::Task<> deleteAccount();

    // A desktop build has no browser callback and no interrupted sign-in to resume.
    bool completeWebLoginIfCallback() const { return false; }
    bool hasInterruptedLogin() const { return false; }
    QCoro::Task<> resumeInterruptedLogin();

    QCoro::Task<> _completeLogin(OidcTokens tokens);

private:
    QPointer<ServiceRegistry> m_registry;
    bool m_loginInProgress = false;
};

} // namespace mirelune
