#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace mirelune {

// Who is signed in, as far as this device knows. Every field is optional; the empty user has none.
struct UserState {
    std::optional<QString> username;
    std::optional<QString> userId;
    std::optional<QString> oidcSub;
    std::optional<QString> displayName;
    std::optional<QString> email;

    bool isEmpty() const { return !username && !userId && !oidcSub && !displayName && !email; }

    // Each field must be a text, null or absent; anything else throws AppError.
    static UserState fromJson(const QJsonObject &json);
    // Absent fields are left out, so the empty user is "{}".
    QJsonObject toJson() const;

    bool operator==(const UserState &) const = default;
};

} // namespace mirelune
