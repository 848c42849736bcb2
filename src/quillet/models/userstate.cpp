/*
 * Converts the user to and from JSON through one helper for each direction. A field without a
 * value is written as no key at all, and a missing key or a null is read as no value.
 */
#include "quillet/models/userstate.h"

#include "core/apperror.h"

#include <QJsonValue>

namespace mirelune {

namespace {

// An empty text stays a value and is not turned into an absent one; a number such as 5 is refused
// with an AppError that names the key.
std::optional<QString> optionalText(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw AppError(QStringLiteral("UserState: \"") + key + QStringLiteral("\" is not a text"));
    return value.toString();
}

void putText(QJsonObject &json, QLatin1String key, const std::optional<QString> &value)
{
    if (value)
        json.insert(key, *value);
}

} // namespace

UserState UserState::fromJson(const QJsonObject &json)
{
    UserState user;
    user.username = optionalText(json, QLatin1String("username"));
    user.userId = optionalText(json, QLatin1String("user_id"));
    user.oidcSub = optionalText(json, QLatin1String("oidc_sub"));
    user.displayName = optionalText(json, QLatin1String("display_name"));
    user.email = optionalText(json, QLatin1String("email"));
    return user;
}

QJsonObject UserState::toJson() const
{
    QJsonObject json;
    putText(json, QLatin1String("username"), username);
    putText(json, QLatin1String("user_id"), userId);
    putText(json, QLatin1String("oidc_sub"), oidcSub);
    putText(json, QLatin1String("display_name"), displayName);
    putText(json, QLatin1String("email"), email);
    return json;
}

} // namespace mirelune
