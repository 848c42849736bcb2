#pragma once

#include "quillet/models/settingsstate.h"
#include "quillet/models/userstate.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace mirelune {

struct QuilletState;

// Replacements for QuilletState::copyWith; a clear flag wins over a given value, anything not given is kept.
struct QuilletStateChanges {
    std::optional<UserState> user = std::nullopt;
    std::optional<SettingsState> settings = std::nullopt;
    std::optional<bool> hydrated = std::nullopt;
    std::optional<QString> accessToken = std::nullopt;
    std::optional<QString> refreshToken = std::nullopt;
    std::optional<QDateTime> tokenExpiry = std::nullopt;
    std::optional<bool> signedOut = std::nullopt;
    bool clearAccessToken = false;
    bool clearRefreshToken = false;
    bool clearTokenExpiry = false;
};

// The in-memory account and settings state: who is signed in, the tokens and the local settings.
struct QuilletState {
    UserState user;
    SettingsState settings;
    bool hydrated = false;
    std::optional<QString> accessToken = std::nullopt;
    std::optional<QString> refreshToken = std::nullopt;
    std::optional<QDateTime> tokenExpiry = std::nullopt;
    bool signedOut = false;

    QuilletState copyWith(const QuilletStateChanges &changes) const;

    // Signed in: an access token, and either no expiry or one later than `now`.
    bool isOidcAuthenticated(const QDateTime &now) const;

    bool operator==(const QuilletState &) const = default;
};

} // namespace mirelune
