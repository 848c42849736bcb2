#pragma once

#include "core/singleflight.h"

#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirelune {

class Clock;
class OidcService;
class SessionCredentialsService;
class SyncApi;
struct OidcTokens;
struct UserState;

// What a renewal reads and changes in the session it serves. Clients the registry may rebuild are looked up at
// each use and are null once the session is gone; the other hooks then do nothing.
struct TokenRefresherHooks {
    std::function<std::shared_ptr<OidcService>()> oidc;
    std::function<std::shared_ptr<SyncApi>()> syncApi;
    // The refresh token the session holds now. It is the newest one, also when the secure store could not keep it.
    std::function<std::optional<QString>()> sessionRefreshToken;
    // Whether the user signed out; no renewal starts then.
    std::function<bool()> signedOut;
    std::function<void(const OidcTokens &tokens)> setTokens;
    std::function<void(const UserState &user)> setUser;
    // Ends the expired-session notice if it is up.
    std::function<void()> clearSessionExpired;
};

// Renews the access token from the refresh token. At most one renewal runs at a time (later callers join it),
// and after a failure the identity provider is left alone for a quiet period. A renewal serves the session that
// started it: when the user signs out or in meanwhile, what it brings is dropped (and its refresh token revoked
// where the provider allows), so a late answer never signs anybody back in.
class TokenRefresher : public std::enable_shared_from_this<TokenRefresher> {
public:
    static constexpr std::chrono::seconds kQuietPeriod{30};

    TokenRefresher(std::shared_ptr<Clock> clock, std::shared_ptr<SessionCredentialsService> credentials,
                   TokenRefresherHooks hooks);

    // A new access token, or none when renewal is impossible or failed less than the quiet period ago.
    QCoro::Task<std::optional<QString>> refreshAccessToken();
    // Renews the session from the refresh token and registers the user with the backend. True when the
    // session was renewed. Concurrent callers share one run.
    QCoro::Task<bool> tryAutoUnlock();
    // The renewal everyone shares, without the quiet period.
    QCoro::Task<std::optional<QString>> _sharedRefresh();

    // The session renewals serve now. A sign-out or a new sign-in starts the next one; a renewal still running
    // then yields none.
    quint64 session() const { return m_session; }
    quint64 startNewSession();

    std::optional<QDateTime> lastFailureTime() const { return m_lastFailure; }
    // Callers waiting for the renewal that runs now; 0 when none runs.
    int renewalWaiters() const;

private:
    struct Renewal;
    static QCoro::Task<> runRenewal(std::shared_ptr<TokenRefresher> self, std::shared_ptr<Renewal> renewal);
    QCoro::Task<std::optional<QString>> _doSharedRefresh();
    QCoro::Task<bool> autoUnlockRun();

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<SessionCredentialsService> m_credentials;
    TokenRefresherHooks m_hooks;
    // The renewal running now, which later callers join.
    std::shared_ptr<Renewal> m_renewal;
    SingleFlight<bool> m_autoUnlock;
    std::optional<QDateTime> m_lastFailure;
    quint64 m_session = 1;
};

} // namespace mirelune
