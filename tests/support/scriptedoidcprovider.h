#pragma once

// An identity provider's token and revocation endpoints for sign-in tests, strict the way certified providers are:
// every refresh returns a new refresh token, and a refresh token presented a second time revokes its whole grant.
// Answers can be held back and then delivered in any order, or lost (the connection drops after the provider
// acted), so that tests can put a reply in flight while the program does something else.
//
//   ScriptedOidcProvider idp;                                   // listens on a free loopback port
//   idp.startGrant(QStringLiteral("r1"));                      // as after an earlier sign-in
//   idp.setDelivery(ScriptedOidcProvider::Delivery::hold);     // the next answers wait
//   ... start a renewal; QTRY_COMPARE(idp.heldReplies(), 1); sign out ...
//   idp.releaseHeld();                                         // the rotated tokens arrive late
//   QCOMPARE(idp.presentedRefreshTokens(), QStringList{"r1"});
//
// Tokens are numbered in issue order: the answers carry "a2" and "r2", then "a3" and "r3", and so on, whichever
// grant they belong to. An authorisation code is accepted once and starts a new grant.

#include "support/scriptedhttppeer.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace mirelune {

class ScriptedOidcProvider final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScriptedOidcProvider)
public:
    enum class Delivery {
        answer, // at once
        hold,   // kept back until releaseHeld() or dropHeld()
        drop,   // the connection closes without an answer, after the provider acted
        hang,   // never answered, and the provider does not act on it
    };

    explicit ScriptedOidcProvider(QObject *parent = nullptr);

    QString origin() const { return m_peer.baseUrl(); }
    ScriptedHttpPeer &peer() { return m_peer; }

    // A live grant whose current refresh token is `refreshToken`.
    void startGrant(const QString &refreshToken);
    // "expires_in" of the answers; 600 unless changed.
    void setLifetime(int seconds) { m_lifetime = seconds; }
    // Whether the revocation endpoint exists (it answers 404 otherwise); on by default.
    void setRevocationOffered(bool offered) { m_revocationOffered = offered; }
    // How the token endpoint's next answers are delivered (revocation is always answered at once).
    void setDelivery(Delivery delivery) { m_delivery = delivery; }

    int heldReplies() const { return m_peer.heldReplies(); }
    bool releaseHeld(int index = 0) { return m_peer.releaseHeld(index); }
    void dropHeld(int index = 0) { m_peer.dropHeld(index); }

    // Requests that reached the token endpoint.
    int tokenRequests() const { return m_tokenRequests; }
    // Refresh tokens presented to the token endpoint, in arrival order.
    const QStringList &presentedRefreshTokens() const { return m_presented; }
    // Tokens the revocation endpoint was given, in arrival order.
    const QStringList &revokedTokens() const { return m_revoked; }
    // Whether any grant was ended because one of its refresh tokens came back.
    bool reuseDetected() const { return m_reuseDetected; }
    // The refresh token that works now for the grant `refreshToken` belongs to (or belonged to), or none when that
    // grant has ended.
    std::optional<QString> liveRefreshTokenOf(const QString &refreshToken) const;

private:
    struct Grant {
        QString live;
        QSet<QString> used;
        bool ended = false;
    };
    ScriptedReply tokenAnswer(const RecordedRequest &request);
    ScriptedReply revocationAnswer(const RecordedRequest &request);
    ScriptedReply issue(Grant &grant);
    ScriptedReply delivered(ScriptedReply reply) const;
    const Grant *grantOf(const QString &refreshToken) const;

    ScriptedHttpPeer m_peer;
    QList<Grant> m_grants;
    QSet<QString> m_usedCodes;
    QStringList m_presented;
    QStringList m_revoked;
    Delivery m_delivery = Delivery::answer;
    int m_lifetime = 600;
    int m_issued = 1;
    int m_tokenRequests = 0;
    bool m_revocationOffered = true;
    bool m_reuseDetected = false;
};

} // namespace mirelune
