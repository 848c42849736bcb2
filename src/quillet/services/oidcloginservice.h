#pragma once

#include "quillet/services/oidctokens.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace mirelune {

class CompletionSignal;
class OidcService;
class SessionCredentialsService;
class SyncApi;
struct UserState;

// What sign-in and sign-out read and change in the session they serve. Clients the registry may rebuild are
// looked up at each use and are null once the session is gone; the other hooks then do nothing.
struct OidcLoginHooks {
    std::function<std::shared_ptr<OidcService>()> oidc;
    std::function<std::shared_ptr<SyncApi>()> syncApi;
    std::function<void(const OidcTokens &tokens)> setTokens;
    std::function<void(const UserState &user)> setUser;
    // Ends the expired-session notice if it is up.
    std::function<void()> clearSessionExpired;
    std::function<void()> setSignedOut;
    // Drops the tokens, then the user, from the session.
    std::function<void()> forgetSession;
    // A sign-in or sign-out begins another session, so that answers for the previous one (a renewal, a
    // registration) are dropped when they arrive. Yields the new session's number.
    std::function<quint64()> startNewSession;
    std::function<quint64()> currentSession;
};

// The interactive sign-in, sign-out and account deletion of one session. One interactive sign-in at a time: a
// second one while the first runs is refused at once.
class OidcLoginService : public std::enable_shared_from_this<OidcLoginService> {
public:
    OidcLoginService(std::shared_ptr<SessionCredentialsService> credentials, OidcLoginHooks hooks);

    // True while loginOidc runs and has not been cancelled; the automatic sign-in does not start meanwhile.
    bool loginInProgress() const { return m_attempt != nullptr; }

    // Signs in through the browser, registers the user with the backend and keeps the refresh token.
    // `recovery` only matters to a browser-hosted build.
    QCoro::Task<> loginOidc(bool recovery = false);
    // Ends the running sign-in, if any, until its tokens are in the session: its loopback listener closes now and
    // a new sign-in may start at once; the cancelled one fails with "Sign-in cancelled" on the next turn of the
    // event loop.
    void cancelLogin();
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
    std::shared_ptr<SessionCredentialsService> m_credentials;
    OidcLoginHooks m_hooks;
    // The running sign-in's cancel signal; none when no sign-in runs.
    std::shared_ptr<CompletionSignal> m_attempt;
};

} // namespace mirelune
