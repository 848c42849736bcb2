/*
 * Turns a request's credential into an identity or a 401 reply. requestCredential finds the token,
 * caller has it authenticated, and requireUser additionally refuses requests that carry none.
 */
#include "server/http/access.h"

#include "server/core/text.h"
#include "server/http/reply.h"

namespace {

void unauthorized(httplib::Response &res, const std::string &message)
{
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    sendError(res, 401, message);
}

} // namespace

// A non-empty Authorization header wins over the session parameter, even when it is malformed.
Credential requestCredential(const httplib::Request &req)
{
    const std::string header = req.get_header_value("Authorization");
    if (!header.empty()) {
        // The scheme is case-insensitive (RFC 7235); any other scheme is refused, not skipped: the caller meant it
        // as their credential.
        const auto blank = header.find(' ');
        if (blank == std::string::npos || lowerAscii(header.substr(0, blank)) != "bearer")
            return {Credential::Source::Malformed, {}};
        // Skips extra blanks before the token; a scheme followed by nothing but blanks is
        // malformed.
        const auto token = header.find_first_not_of(' ', blank);
        if (token == std::string::npos)
            return {Credential::Source::Malformed, {}};
        return {Credential::Source::Bearer, header.substr(token)};
    }
    if (req.has_param("session"))
        return {Credential::Source::Session, req.get_param_value("session")};
    return {};
}

AccessGuard::Caller AccessGuard::caller(const httplib::Request &req, httplib::Response &res) const
{
    Caller result;
    const Credential credential = requestCredential(req);
    switch (credential.source) {
    case Credential::Source::None:
        // No credential is not an error here: rejected and identity both stay unset, which marks
        // an anonymous caller.
        return result;
    case Credential::Source::Malformed:
        result.rejected = true;
        unauthorized(res, "unsupported Authorization header");
        return result;
    case Credential::Source::Bearer:
    case Credential::Source::Session:
        break;
    }
    // Bearer and session tokens are checked in the same way.
    result.identity = m_authenticator.authenticate(credential.token);
    if (!result.identity) {
        result.rejected = true;
        unauthorized(res, "the access token is unknown or expired");
    }
    return result;
}

std::optional<Identity> AccessGuard::requireUser(const httplib::Request &req, httplib::Response &res) const
{
    Caller who = caller(req, res);
    // The 401 has already been written by caller, so its more specific message is kept.
    if (who.rejected)
        return std::nullopt;
    if (!who.identity) {
        unauthorized(res, "sign-in required");
        return std::nullopt;
    }
    return who.identity;
}
