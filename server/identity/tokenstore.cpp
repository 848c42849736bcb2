/*
 * Issues and checks the secrets of a sign-in: a short-lived code, then an access token, a refresh
 * token and a signed id token. createCode starts a family, exchangeCode turns the code into tokens
 * of that family, and refresh replaces a refresh token within it. The database holds hashes of
 * these secrets, so a plain value exists just in the reply that delivers it. Exchange and refresh
 * each run in a transaction, and issue relies on the one its caller opened. Users are looked up in
 * the configuration, so a token needs its subject to be listed there.
 */
#include "server/identity/tokenstore.h"

#include "server/core/clock.h"
#include "server/core/crypto.h"
#include "server/core/database.h"
#include "server/core/encoding.h"
#include "server/core/random.h"
#include "server/identity/serverconfig.h"

#include <nlohmann/json.hpp>

namespace {

constexpr std::int64_t kCodeLifetimeMs = 60 * 1000;
// The product is 2,592,000,000, more than a 32-bit int can hold; the LL suffix makes the whole
// multiplication 64-bit.
constexpr std::int64_t kRefreshLifetimeMs = 30LL * 24 * 3600 * 1000;

std::string hashOf(const std::string &secret)
{
    // The hash has no salt, so the same secret gives the same text each time and a presented token
    // can be found by an equality lookup on the primary key.
    return crypto::sha256Hex(secret);
}

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

TokenStore::Result failure(int status, std::string error, std::string description)
{
    // `tokens` stays empty, which is how tokenReply recognises a failure.
    TokenStore::Result result;
    result.status = status;
    result.error = std::move(error);
    result.description = std::move(description);
    return result;
}

} // namespace

bool verifyPkce(const std::string &verifier, const std::string &challenge)
{
    // PKCE allows 43 to 128 unreserved characters. The client sent the hash of the verifier when
    // sign-in began and shows the verifier itself now, so someone who has just the code cannot
    // redeem it.
    if (verifier.size() < 43 || verifier.size() > 128)
        return false;
    for (char c : verifier)
        if (!isUnreserved(c))
            return false;
    return crypto::constantTimeEquals(base64Url(crypto::sha256(verifier)), challenge);
}

bool isLoopbackRedirectUri(const std::string &uri)
{
    static const std::string scheme = "http://";
    if (uri.compare(0, scheme.size(), scheme) != 0 || uri.find('#') != std::string::npos)
        return false;
    const std::string rest = uri.substr(scheme.size());
    // The authority ends at the first '/' or '?'; without either, end is npos and substr takes the
    // rest. An '@' is refused because what stands before it is user information and not the host.
    const auto end = rest.find_first_of("/?");
    std::string authority = rest.substr(0, end);
    if (authority.find('@') != std::string::npos)
        return false;
    std::string host = authority;
    std::string port;
    // An IPv6 address contains colons, so its port is looked for after the bracket: "[::1]:8080"
    // gives host "[::1]" and port "8080". Splitting at the first colon would cut the address
    // apart.
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(0, close + 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return false;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    // The length test comes first and keeps std::stoi within range: five digits give 99999 at
    // most. 65535 passes, 65536 does not, and a missing port is allowed.
    if (port.size() > 5 || (!port.empty() && std::stoi(port) > 65535))
        return false;
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 written as a dotted quad.
    int parts = 0;
    int value = -1;
    int first = -1;
    // The loop runs one step past the last character so that the final part is closed like the
    // others. A value of -1 means no digit seen yet, which refuses "127..0.1" at the second dot;
    // "127.1" ends with two parts and fails the count.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (value < 0 || value > 255)
                return false;
            if (parts == 0)
                first = value;
            ++parts;
            value = -1;
        } else if (host[i] >= '0' && host[i] <= '9') {
            // "127" builds up as 1, 12, 127. Stopping as soon as a part exceeds 255 also keeps a
            // long run of digits from overflowing the int.
            value = (value < 0 ? 0 : value * 10) + (host[i] - '0');
            if (value > 255)
                return false;
        } else {
            return false;
        }
    }
    return parts == 4 && first == 127;
}

TokenStore::TokenStore(const Database &db, const ServerConfig &config, const Clock &clock,
                       long long accessLifetimeSeconds)
    : m_db(db), m_config(config), m_clock(clock), m_accessLifetime(accessLifetimeSeconds)
{}

std::string TokenStore::createCode(const std::string &subject, const std::string &clientId,
                                   const std::string &redirectUri, const std::string &challenge,
                                   const std::string &scope)
{
    const std::string code = randomToken(32);
    // Rows are kept for one more lifetime after they expire. A code made at second 0 expires at 60
    // and can be removed after 120, so in between a second use is still recognised as a replay and
    // not as an unknown code.
    m_db.prepare("DELETE FROM auth_codes WHERE expires_at < ?").bind(1, m_clock.nowMs() - kCodeLifetimeMs).run();
    m_db.prepare("INSERT INTO auth_codes (code_hash, subject, client_id, redirect_uri, challenge, scope, expires_at, "
                 "used, family) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)")
        .bind(1, hashOf(code))
        .bind(2, subject)
        .bind(3, clientId)
        .bind(4, redirectUri)
        .bind(5, challenge)
        .bind(6, scope)
        .bind(7, m_clock.nowMs() + kCodeLifetimeMs)
        .bind(8, randomToken(16))
        .run();
    return code;
}

TokenStore::Result TokenStore::exchangeCode(const std::string &clientId, const std::string &code,
                                            const std::string &redirectUri, const std::string &verifier,
                                            const std::string &issuer)
{
    Transaction tx(m_db);
    auto select =
        m_db.prepare("SELECT subject, client_id, redirect_uri, challenge, expires_at, used, family FROM auth_codes "
                     "WHERE code_hash = ?");
    select.bind(1, hashOf(code));
    if (!select.step())
        return failure(400, "invalid_grant", "unknown authorization code");
    const std::string subject = select.text(0);
    const std::string codeClient = select.text(1);
    const std::string codeRedirect = select.text(2);
    const std::string challenge = select.text(3);
    const std::int64_t expiresAt = select.int64(4);
    const bool used = select.int64(5) != 0;
    const std::string family = select.text(6);
    // The hash is the primary key, so there is no second row. This step runs the query to its end,
    // after its columns were copied, before the same table is written.
    select.step();

    if (used) {
        // A code presented twice may have been stolen: end what the first exchange started.
        m_db.prepare("DELETE FROM access_tokens WHERE family = ?").bind(1, family).run();
        m_db.prepare("DELETE FROM refresh_tokens WHERE family = ?").bind(1, family).run();
        // The request fails, but the deletions have to last, so the transaction is committed
        // before the failure is returned.
        tx.commit();
        return failure(400, "invalid_grant", "authorization code already used");
    }
    // Any attempt uses the code up, so a wrong verifier cannot be retried.
    m_db.prepare("UPDATE auth_codes SET used = 1 WHERE code_hash = ?").bind(1, hashOf(code)).run();
    Result result;
    // A code is still accepted in the very millisecond it expires. The first check that fails
    // decides the description; the error is invalid_grant for each.
    if (expiresAt < m_clock.nowMs()) {
        result = failure(400, "invalid_grant", "authorization code expired");
    } else if (codeClient != clientId) {
        result = failure(400, "invalid_grant", "client_id does not match the authorization request");
    } else if (codeRedirect != redirectUri) {
        result = failure(400, "invalid_grant", "redirect_uri does not match the authorization request");
    } else if (!verifyPkce(verifier, challenge)) {
        result = failure(400, "invalid_grant", "code_verifier does not match the code challenge");
    } else {
        result.tokens = issue(subject, clientId, family, issuer);
        result.status = 200;
    }
    // Committed for failures as well, otherwise the mark that the code is used would not be kept.
    tx.commit();
    return result;
}

TokenStore::Result TokenStore::refresh(const std::string &clientId, const std::string &refreshToken,
                                       const std::string &issuer)
{
    Transaction tx(m_db);
    auto select =
        m_db.prepare("SELECT subject, client_id, family, expires_at FROM refresh_tokens WHERE token_hash = ?");
    select.bind(1, hashOf(refreshToken));
    if (!select.step())
        return failure(400, "invalid_grant", "unknown or already used refresh token");
    const std::string subject = select.text(0);
    const std::string tokenClient = select.text(1);
    const std::string family = select.text(2);
    const std::int64_t expiresAt = select.int64(3);
    select.step();
    // This returns before the delete below, so a token presented by the wrong client keeps working
    // for the client it was issued to.
    if (tokenClient != clientId)
        return failure(400, "invalid_grant", "refresh token was issued to another client");
    // Rotation: the presented refresh token stops working whatever happens next.
    m_db.prepare("DELETE FROM refresh_tokens WHERE token_hash = ?").bind(1, hashOf(refreshToken)).run();
    Result result;
    // A subject no longer listed in server.json gets the same answer as an expired token, and its
    // refresh token is gone too.
    if (expiresAt < m_clock.nowMs() || !m_config.findSubject(subject)) {
        result = failure(400, "invalid_grant", "refresh token expired");
    } else {
        // The new tokens stay in the old family, so replaying the original code while its row
        // exists ends them as well, however often they were refreshed.
        result.tokens = issue(subject, clientId, family, issuer);
        result.status = 200;
    }
    tx.commit();
    return result;
}

IssuedTokens TokenStore::issue(const std::string &subject, const std::string &clientId, const std::string &family,
                               const std::string &issuer)
{
    IssuedTokens tokens;
    tokens.accessToken = randomToken(32);
    tokens.refreshToken = randomToken(32);
    tokens.expiresIn = m_accessLifetime;
    // One reading of the clock serves all the times below. With now = 10,500 ms and a lifetime of
    // 900 s, the access token expires at 910,500 ms, while the id token, which counts in seconds,
    // has iat 10 and exp 910.
    const std::int64_t now = m_clock.nowMs();
    m_db.prepare("DELETE FROM access_tokens WHERE expires_at < ?").bind(1, now).run();
    m_db.prepare(
            "INSERT INTO access_tokens (token_hash, subject, client_id, family, expires_at) VALUES (?, ?, ?, ?, ?)")
        .bind(1, hashOf(tokens.accessToken))
        .bind(2, subject)
        .bind(3, clientId)
        .bind(4, family)
        .bind(5, static_cast<std::int64_t>(now + m_accessLifetime * 1000))
        .run();
    m_db.prepare(
            "INSERT INTO refresh_tokens (token_hash, subject, client_id, family, expires_at) VALUES (?, ?, ?, ?, ?)")
        .bind(1, hashOf(tokens.refreshToken))
        .bind(2, subject)
        .bind(3, clientId)
        .bind(4, family)
        .bind(5, now + kRefreshLifetimeMs)
        .run();

    const DevUser *user = m_config.findSubject(subject);
    const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const nlohmann::json claims = {{"iss", issuer},
                                   {"sub", subject},
                                   {"aud", clientId},
                                   {"iat", now / 1000},
                                   {"exp", now / 1000 + m_accessLifetime},
                                   {"preferred_username", user ? user->username : std::string()}};
    // The signature covers the encoded text itself, so the same string is both signed and sent.
    // Encoding the JSON a second time could produce different bytes and a signature that does not
    // match.
    const std::string signingInput = base64Url(header.dump()) + "." + base64Url(claims.dump());
    tokens.idToken = signingInput + "." + base64Url(crypto::hmacSha256(fromHex(m_config.signingKey), signingInput));
    return tokens;
}

std::optional<Identity> TokenStore::authenticate(const std::string &accessToken) const
{
    // Tokens issued here are far shorter than 512 characters, so longer input is refused without
    // hashing it or asking the database.
    if (accessToken.empty() || accessToken.size() > 512)
        return std::nullopt;
    // The comparison is strict, so a token stops working in the millisecond it expires. Expired
    // rows may remain until the next issue, which is why the time is tested here.
    auto select = m_db.prepare("SELECT subject FROM access_tokens WHERE token_hash = ? AND expires_at > ?");
    select.bind(1, hashOf(accessToken)).bind(2, m_clock.nowMs());
    if (!select.step())
        return std::nullopt;
    const std::string subject = select.text(0);
    // Name and admin flag come from the configuration and not from the token row, so they follow
    // server.json as it was loaded at this start.
    const DevUser *user = m_config.findSubject(subject);
    if (!user)
        return std::nullopt;
    return Identity{subject, user->username, user->admin};
}

void TokenStore::revokeSubject(const std::string &subject)
{
    // Deletes by subject and not by family, which ends all sign-ins of the user at once. It opens
    // no transaction of its own; account deletion calls it inside one.
    m_db.prepare("DELETE FROM access_tokens WHERE subject = ?").bind(1, subject).run();
    m_db.prepare("DELETE FROM refresh_tokens WHERE subject = ?").bind(1, subject).run();
}
