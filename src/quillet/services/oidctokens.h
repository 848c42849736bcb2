#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace mirelune {

// What the identity provider's token endpoint gives the program.
struct OidcTokens {
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QDateTime> expiry; // now plus "expires_in"; none when the reply has no lifetime

    // Decodes a token reply received at `now`. "access_token" must be a text, "refresh_token" and "id_token" texts
    // when present, "expires_in" a whole number when present. Throws AppError otherwise; the message names the
    // key, never a value.
    static OidcTokens fromTokenReply(const QByteArray &body, const QDateTime &now);
};

} // namespace mirelune
