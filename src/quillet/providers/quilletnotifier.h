#pragma once

#include "core/stateowner.h"
#include "quillet/models/quilletstate.h"

#include <QCoroTask>

#include <memory>

namespace mirelune {

class Clock;
class StorageService;

// Owns the account and settings state. Operations publish first and persist afterwards without waiting, so
// readers see a change at once.
class QuilletNotifier final : public StateOwner<QuilletState> {
public:
    QuilletNotifier(std::shared_ptr<StorageService> storage, std::shared_ptr<Clock> clock);

    static QuilletState initialState();

    // Loads the stored user and settings and marks the state hydrated. A broken user record gives the empty
    // user; a failing preferences store leaves the state not hydrated.
    QCoro::Task<> hydrate();

    // Expiry and refresh token are kept when not given; a sign-in ends the signed-out period.
    void setOidcTokens(const QString &accessToken, std::optional<QDateTime> expiry = std::nullopt,
                       std::optional<QString> refreshToken = std::nullopt);
    void setUser(const UserState &user);
    void clearUser();
    void clearOidcTokens();
    void setSignedOut();
    void setThemeMode(ThemeMode mode);

    // Signed in now, by the owner's clock.
    bool isOidcAuthenticated() const;

private:
    void persistUser(const UserState &user);

    std::shared_ptr<StorageService> m_storage;
    std::shared_ptr<Clock> m_clock;
};

} // namespace mirelune
