#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace mirelune {

class Clock;
class SecureStore;

// Keeps the refresh token in the secure store; the access token is never persisted.
class SessionCredentialsService {
public:
    SessionCredentialsService(std::shared_ptr<SecureStore> secureStore, std::shared_ptr<Clock> clock);

    // Stores the token with the time of storing. When the secure store refuses it, the token is simply not kept
    // (logged, never written anywhere else), and the token stored before is removed: it has been used already.
    QCoro::Task<> storeRefreshToken(QString token);
    // None when nothing is stored; throws AppError when the record is not valid.
    QCoro::Task<std::optional<QString>> loadRefreshToken();
    QCoro::Task<> setAuthInProgress();
    // Removes every credential key, one after the other.
    QCoro::Task<> clearAll();

private:
    std::shared_ptr<SecureStore> m_secure;
    std::shared_ptr<Clock> m_clock;
};

} // namespace mirelune
