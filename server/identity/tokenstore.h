#pragma once

#include "server/http/access.h"

#include <cstdint>
#include <optional>
#include <string>

class Clock;
class Database;
struct ServerConfig;

struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
    std::string idToken;
    long long expiresIn = 0;
};

// Authorisation codes, access and refresh tokens. Only SHA-256 hashes of codes and tokens are stored; every
// lifetime is judged by the server's clock.
class TokenStore final : public Authenticator {
public:
    struct Result {
        std::optional<IssuedTokens> tokens;
        int status = 400;
        std::string error;       // OAuth error code ("invalid_grant", ...)
        std::string description; // for a person
    };

    TokenStore(const Database &db, const ServerConfig &config, const Clock &clock, long long accessLifetimeSeconds);

    std::string createCode(const std::string &subject, const std::string &clientId, const std::string &redirectUri,
                           const std::string &challenge, const std::string &scope);
    Result exchangeCode(const std::string &clientId, const std::string &code, const std::string &redirectUri,
                        const std::string &verifier, const std::string &issuer);
    Result refresh(const std::string &clientId, const std::string &refreshToken, const std::string &issuer);
    std::optional<Identity> authenticate(const std::string &accessToken) const override;
    // Ends every session of a subject (account deletion).
    void revokeSubject(const std::string &subject);

private:
    IssuedTokens issue(const std::string &subject, const std::string &clientId, const std::string &family,
                       const std::string &issuer);

    const Database &m_db;
    const ServerConfig &m_config;
    const Clock &m_clock;
    long long m_accessLifetime;
};

// PKCE S256: base64url(SHA-256(verifier)) compared with the stored challenge in constant time.
bool verifyPkce(const std::string &verifier, const std::string &challenge);
bool isLoopbackRedirectUri(const std::string &uri);
