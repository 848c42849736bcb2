/*
 * Draws the random values of one sign-in attempt from the system's generator and derives the
 * challenge from the verifier, all written as URL-safe base64 text.
 */
#include "quillet/services/oidcpkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace mirelune {

namespace {

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString OidcPkce::randomBase64Url(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &b : bytes)
        b = static_cast<char>(random->bounded(256));
    return base64Url(bytes);
}

QString OidcPkce::challengeFor(const QString &verifier)
{
    // The hash covers the verifier's base64url characters, not the random bytes behind them,
    // because the provider receives those characters and repeats this computation.
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

OidcPkce OidcPkce::generate()
{
    OidcPkce pkce;
    pkce.verifier = randomBase64Url(32);
    pkce.challenge = challengeFor(pkce.verifier);
    pkce.state = randomBase64Url(16);
    return pkce;
}

} // namespace mirelune
