#pragma once

#include <httplib.h>

#include <optional>
#include <string>

// Who a request speaks for.

// The credential a request presents, read by the one rule every route shares: an Authorization header must be
// "Bearer <token>" (the scheme in any case); without that header the "session" query value stands in, for players
// that cannot set headers.
struct Credential {
    enum class Source { None, Bearer, Session, Malformed };
    Source source = Source::None;
    std::string token;
};
Credential requestCredential(const httplib::Request &req);

struct Identity {
    std::string subject;
    std::string username;
    bool admin = false;
};

// Turns an access token into the identity it was issued to (the identity provider's tokens); nothing for a token
// that is unknown or expired.
class Authenticator {
public:
    virtual ~Authenticator() = default;
    virtual std::optional<Identity> authenticate(const std::string &accessToken) const = 0;
};

// The checks at the door of every route that cares who calls.
class AccessGuard {
public:
    explicit AccessGuard(const Authenticator &authenticator) : m_authenticator(authenticator) {}

    // The caller's identity from requestCredential(). A credential that is present but malformed, unknown or expired
    // answers 401 here and yields `rejected`.
    struct Caller {
        bool rejected = false;
        std::optional<Identity> identity;
    };
    Caller caller(const httplib::Request &req, httplib::Response &res) const;
    // Like caller(), but a missing credential is refused too.
    std::optional<Identity> requireUser(const httplib::Request &req, httplib::Response &res) const;
    // For calls that work anonymously: false (with the 401 answered) only for a credential that is not accepted.
    bool admits(const httplib::Request &req, httplib::Response &res) const { return !caller(req, res).rejected; }

private:
    const Authenticator &m_authenticator;
};
