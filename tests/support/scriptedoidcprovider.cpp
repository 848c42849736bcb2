/*
 * Plays the token and revocation endpoints of an identity provider on a ScriptedHttpPeer, with
 * refresh tokens that rotate. Both routes read the form body and work on the list of grants, each
 * with one live refresh token and the set it has spent. Except when hanging, tokenAnswer updates
 * that state before it passes the answer to delivered, so a held or dropped answer has still taken
 * effect.
 */
#include "support/scriptedoidcprovider.h"

#include <QUrlQuery>

namespace mirelune {

namespace {

const QString kTokenPath = QStringLiteral("/oauth/v2/token");
const QString kRevocationPath = QStringLiteral("/oauth/v2/revoke");

// Gives an empty string for a missing key. QUrlQuery keeps "+" as a plus sign, unlike
// RecordedRequest::queryItems, which reads it as a space.
QString formValue(const RecordedRequest &request, const QString &key)
{
    return QUrlQuery(QString::fromLatin1(request.body)).queryItemValue(key, QUrl::FullyDecoded);
}

// The description goes into the JSON unescaped, so it must contain no quotes or backslashes.
ScriptedReply invalidGrant(QByteArray description)
{
    return ScriptedReply::json(400, R"({"error":"invalid_grant","error_description":")" + description + R"("})");
}

} // namespace

ScriptedOidcProvider::ScriptedOidcProvider(QObject *parent) : QObject(parent)
{
    m_peer.route("POST", kTokenPath, [this](const RecordedRequest &request) { return tokenAnswer(request); });
    m_peer.route("POST", kRevocationPath, [this](const RecordedRequest &request) { return revocationAnswer(request); });
}

void ScriptedOidcProvider::startGrant(const QString &refreshToken)
{
    m_grants.append(Grant{refreshToken, {}, false});
}

std::optional<QString> ScriptedOidcProvider::liveRefreshTokenOf(const QString &refreshToken) const
{
    // Spent tokens find their grant too: once "r1" has been exchanged for "r2", asking for either
    // gives "r2".
    const Grant *grant = grantOf(refreshToken);
    if (!grant || grant->ended)
        return std::nullopt;
    return grant->live;
}

// The pointer refers into m_grants and holds only until that list changes.
const ScriptedOidcProvider::Grant *ScriptedOidcProvider::grantOf(const QString &refreshToken) const
{
    for (const Grant &grant : m_grants) {
        if (grant.live == refreshToken || grant.used.contains(refreshToken))
            return &grant;
    }
    return nullptr;
}

ScriptedReply ScriptedOidcProvider::issue(Grant &grant)
{
    // The counter starts at 1, so the first answer carries "a2" and "r2" and leaves "r1" free for
    // startGrant.
    ++m_issued;
    const QByteArray n = QByteArray::number(m_issued);
    grant.live = QStringLiteral("r") + QString::fromLatin1(n);
    return ScriptedReply::json(200, R"({"access_token":"a)" + n + R"(","token_type":"Bearer","refresh_token":"r)" + n +
                                        R"(","expires_in":)" + QByteArray::number(m_lifetime) + "}");
}

ScriptedReply ScriptedOidcProvider::delivered(ScriptedReply reply) const
{
    switch (m_delivery) {
    case Delivery::answer:
        return reply;
    case Delivery::hold:
        return reply.heldBack();
    case Delivery::drop:
        return ScriptedReply::closing();
    case Delivery::hang:
        break;
    }
    return ScriptedReply::hanging();
}

ScriptedReply ScriptedOidcProvider::tokenAnswer(const RecordedRequest &request)
{
    ++m_tokenRequests;
    // Returns before any grant or code is touched; the request is counted, but its token is not
    // listed as presented.
    if (m_delivery == Delivery::hang)
        return ScriptedReply::hanging();
    const QString grantType = formValue(request, QStringLiteral("grant_type"));
    if (grantType == QStringLiteral("authorization_code")) {
        const QString code = formValue(request, QStringLiteral("code"));
        if (code.isEmpty() || m_usedCodes.contains(code))
            return delivered(invalidGrant("unknown or already used code"));
        m_usedCodes.insert(code);
        m_grants.append(Grant{});
        return delivered(issue(m_grants.last()));
    }
    if (grantType != QStringLiteral("refresh_token"))
        return delivered(ScriptedReply::json(400, R"({"error":"unsupported_grant_type"})"));

    const QString token = formValue(request, QStringLiteral("refresh_token"));
    m_presented << token;
    for (Grant &grant : m_grants) {
        // Checked before reuse, so tokens of an ended grant don't raise the reuse flag. If "r1"
        // was exchanged for "r2" and comes back, the grant ends, and "r2" is refused here
        // afterwards.
        if (grant.ended && (grant.live == token || grant.used.contains(token)))
            return delivered(invalidGrant("grant ended"));
        if (grant.used.contains(token)) {
            // A refresh token seen before: someone replays it, so nobody keeps the grant.
            grant.ended = true;
            m_reuseDetected = true;
            return delivered(invalidGrant("refresh token reused"));
        }
        if (grant.live == token) {
            // The old token must be marked as spent, since issue overwrites `live` and a replay
            // could not be recognised otherwise.
            grant.used.insert(token);
            return delivered(issue(grant));
        }
    }
    return delivered(invalidGrant("unknown refresh token"));
}

ScriptedReply ScriptedOidcProvider::revocationAnswer(const RecordedRequest &request)
{
    // A request refused here is not listed in revokedTokens.
    if (!m_revocationOffered)
        return ScriptedReply::text(404, "not found");
    const QString token = formValue(request, QStringLiteral("token"));
    m_revoked << token;
    // Revoking a refresh token ends its grant; an unknown token is no error.
    for (Grant &grant : m_grants) {
        if (grant.live == token)
            grant.ended = true;
    }
    return ScriptedReply::empty(200);
}

} // namespace mirelune
