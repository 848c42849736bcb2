#pragma once

#include <QString>

namespace mirelune {

// The secrets of one sign-in attempt: the PKCE verifier and challenge (method S256) and the state value.
struct OidcPkce {
    QString verifier;  // 32 random bytes, base64url without padding (43 characters)
    QString challenge; // SHA-256 of the verifier, base64url without padding
    QString state;     // 16 random bytes, base64url without padding (22 characters)

    // Fresh values from the system's secure random source.
    static OidcPkce generate();
    static QString challengeFor(const QString &verifier);
    static QString randomBase64Url(int byteCount);
};

} // namespace mirelune
