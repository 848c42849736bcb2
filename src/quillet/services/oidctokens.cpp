/*
 * Decodes the raw body of a token reply into an OidcTokens. The helpers give failures one shared
 * message prefix and treat absent and null optional keys alike. The tokens are returned only after
 * every check has passed, so a caller gets a complete result or an AppError.
 */
#include "quillet/services/oidctokens.h"

#include "core/apperror.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace mirelune {

namespace {

AppError replyError(const QString &what)
{
    return AppError(QStringLiteral("Invalid token reply: ") + what);
}

// A missing key and a JSON null both give none, while an empty string counts as a text and is
// returned. A value of another type, such as 5, throws.
std::optional<QString> optionalText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw replyError(QStringLiteral("\"") + key + QStringLiteral("\" is not a text"));
    return value.toString();
}

} // namespace

OidcTokens OidcTokens::fromTokenReply(const QByteArray &body, const QDateTime &now)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw replyError(QStringLiteral("not a JSON object"));
    const QJsonObject json = document.object();

    const QJsonValue access = json.value(QStringLiteral("access_token"));
    if (!access.isString())
        throw replyError(QStringLiteral("\"access_token\" is missing or not a text"));

    OidcTokens tokens;
    tokens.accessToken = access.toString();
    tokens.refreshToken = optionalText(json, QStringLiteral("refresh_token"));
    // Checked for its type only; the program has no use for the identity token.
    optionalText(json, QStringLiteral("id_token"));

    const QJsonValue expiresIn = json.value(QStringLiteral("expires_in"));
    if (!expiresIn.isUndefined() && !expiresIn.isNull()) {
        const double seconds = expiresIn.toDouble();
        if (!expiresIn.isDouble() || std::trunc(seconds) != seconds || std::abs(seconds) > 1e15)
            throw replyError(QStringLiteral("\"expires_in\" is not a whole number"));
        tokens.expiry = now.addSecs(static_cast<qint64>(seconds));
    }
    return tokens;
}

} // namespace mirelune
