#pragma once

#include "core/singleflight.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace mirelune {

class ServiceRegistry;

// Renews the access token from the stored refresh token. At most one renewal runs at a time (later callers join
// it), and after a failure the identity provider is left alone for a quiet period.
class TokenRefresher : public std::enable_shared_from_this<TokenRefresher> {
public:
    static constexpr std::chrono::seconds kQuietPeriod{30};

    explicit TokenRefresher(ServiceRegistry *registry);

    // A new access token, or none when renewal is impossible or failed less than the quiet period ago.
    QCoro::Task<std::optional<QString>> refreshAccessToken();
    // Renews the session from the stored refresh token and registers the user with the backend. True when the
    // session was renewed. Concurrent callers share one run.
    QCoro::Task<bool> tryAutoUnlock();
    // The renewal everyone shares, without the quiet period.
    QCoro::Task<std::optional<QString>> _sharedRefresh();

    std::optional<QDateTime> lastFailureTime() const { return m_lastFailure; }

private:
    struct Renewal;
    static QCoro::Task<> _runRenewal(std::shared_ptr<TokenRefresher> self, std::shared_ptr<Renewal> renewal);
    QCoro::Task<std::optional<QString>> _doSharedRefresh();
    QCoro::Task<bool> _autoUnlockRun();

    QPointer<ServiceRegistry> m_registry;
    // The renewal running now, which later callers join.
    std::shared_ptr<Renewal> m_renewal;
    SingleFlight<bool> m_autoUnlock;
    std::optional<QDateTime> m_lastFailure;
};

// The renewal of the registry's session (none once the registry is gone). Used by the authenticated client and
// by the playback controller when it needs a fresh token for a stream URL.
QCoro::Task<std::optional<QString>> refreshAccessToken(QPointer<ServiceRegistry> registry);
// The automatic sign-in from the stored refresh token, used at start-up and by the proactive renewal.
QCoro::Task<bool> tryAutoUnlock(QPointer<ServiceRegistry> registry);

} // namespace mirelune
