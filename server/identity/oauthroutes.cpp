// The identity provider: the sign-in form at "/oauth/v2/authorize" and the token endpoint "/oauth/v2/token".
#include "server/identity/identityfeature.h"

#include "server/core/crypto.h"
#include "server/core/encoding.h"
#include "server/core/log.h"
#include "server/http/httpserver.h"
#include "server/http/origin.h"
#include "server/http/reply.h"

#include <map>

namespace {

using Form = std::multimap<std::string, std::string>;

// Parameters of a form body or of the query; the token endpoint reads only the body.
Form parseForm(const std::string &body)
{
    // Splits at '&' first, then at the first '=', and decodes last, so an encoded '&' or '='
    // inside a value does not split it. "a=1&&b" gives a="1" and b="": the empty piece is skipped
    // and a name without '=' gets an empty value. Repeated names are all kept, which lets single()
    // notice them.
    Form form;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            form.emplace(percentDecode(pair.substr(0, eq)),
                         eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1)));
        }
        // The last piece ends at body.size(), so this moves start one past the size and ends the
        // loop. An empty body takes one pass and adds nothing.
        start = end + 1;
    }
    return form;
}

Form queryForm(const httplib::Request &req)
{
    Form form;
    for (const auto &[key, value] : req.params)
        form.emplace(key, value);
    return form;
}

std::string single(const Form &form, const std::string &key, bool &duplicated)
{
    // The flag is set but not cleared here, so a caller can pass the same one through many reads
    // and test it once. A missing parameter and an empty one both come back as an empty string.
    const auto count = form.count(key);
    if (count > 1)
        duplicated = true;
    const auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
}

struct AuthorizeRequest {
    std::string clientId, redirectUri, responseType, scope, state, challenge, challengeMethod;
};

AuthorizeRequest readAuthorize(const Form &form, bool &duplicated)
{
    // Both the GET that shows the form and the POST that submits it read their request through
    // here, so the hidden fields of the form must carry the same seven names.
    AuthorizeRequest r;
    r.clientId = single(form, "client_id", duplicated);
    r.redirectUri = single(form, "redirect_uri", duplicated);
    r.responseType = single(form, "response_type", duplicated);
    r.scope = single(form, "scope", duplicated);
    r.state = single(form, "state", duplicated);
    r.challenge = single(form, "code_challenge", duplicated);
    r.challengeMethod = single(form, "code_challenge_method", duplicated);
    return r;
}

std::string redirectWith(const AuthorizeRequest &r, const std::vector<std::pair<std::string, std::string>> &values)
{
    // A redirect_uri ending in "/cb" becomes "/cb?code=abc&state=s1"; one ending in "/cb?x=1"
    // becomes "/cb?x=1&code=abc&state=s1". Appending at the end works because
    // isLoopbackRedirectUri has refused a '#' before this is reached.
    std::string location = r.redirectUri;
    char separator = location.find('?') == std::string::npos ? '?' : '&';
    for (const auto &[key, value] : values) {
        location += separator + key + "=" + urlEncode(value);
        separator = '&';
    }
    // The client's state goes back unchanged on success and on error alike, so the client can
    // match the answer to its request. It is left out when the client sent none.
    if (!r.state.empty())
        location += std::string(1, separator) + "state=" + urlEncode(r.state);
    return location;
}

void sendPage(httplib::Response &res, int status, const std::string &title, const std::string &body)
{
    res.status = status;
    // The title is escaped below but the body is inserted as HTML, so callers must escape each
    // value they put into it. The two headers keep the page out of caches and out of frames on
    // other pages.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Frame-Options", "DENY");
    res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                        "</title><style>body{font-family:sans-serif;max-width:24em;margin:3em auto;padding:0 1em}"
                        "label{display:block;margin-top:1em}input{width:100%;padding:.4em;box-sizing:border-box}"
                        "button{margin-top:1.2em;margin-right:.6em;padding:.5em 1.2em}.error{color:#b00020}"
                        "</style></head><body>" +
                        body + "</body></html>\n",
                    "text/html; charset=utf-8");
}

void sendSignInForm(httplib::Response &res, const ServerConfig &config, const AuthorizeRequest &r, int status,
                    const std::string &error, const std::string &username)
{
    std::string body = "<h1>Sign in to Mirelune</h1><p>Development sign-in of the Mirelune reference server.</p>";
    if (!error.empty())
        body += "<p class=\"error\" id=\"error\">" + htmlEscape(error) + "</p>";
    body += "<form method=\"post\" action=\"/oauth/v2/authorize\">";
    // The whole authorization request travels through the browser in hidden fields, since the
    // server stores nothing between showing the form and receiving it. The table points into `r`,
    // which has to live until the loop below is done.
    const std::pair<const char *, const std::string *> hidden[] = {{"client_id", &r.clientId},
                                                                   {"redirect_uri", &r.redirectUri},
                                                                   {"response_type", &r.responseType},
                                                                   {"scope", &r.scope},
                                                                   {"state", &r.state},
                                                                   {"code_challenge", &r.challenge},
                                                                   {"code_challenge_method", &r.challengeMethod}};
    for (const auto &[name, value] : hidden)
        body += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + htmlEscape(*value) + "\">";
    // After a refused attempt the user name is filled in again, but the password field stays
    // empty. The datalist offers the configured names as suggestions and still lets another name
    // be typed.
    body += "<label for=\"username\">User</label><input id=\"username\" name=\"username\" list=\"users\" "
            "autocomplete=\"username\" required value=\"" +
            htmlEscape(username) + "\"><datalist id=\"users\">";
    for (const auto &user : config.users)
        body += "<option value=\"" + htmlEscape(user.username) + "\">";
    // The button pressed arrives as the "action" parameter. The user name is a required field, so
    // Cancel needs formnovalidate to submit while it is empty.
    body += "</datalist><label for=\"password\">Password</label><input id=\"password\" name=\"password\" "
            "type=\"password\" autocomplete=\"current-password\">"
            "<button type=\"submit\" name=\"action\" value=\"signin\">Sign in</button>"
            "<button type=\"submit\" name=\"action\" value=\"cancel\" formnovalidate>Cancel</button></form>";
    sendPage(res, status, "Sign in to Mirelune", body);
}

// Checks what can only be answered on the page (no trusted place to redirect to yet). True when usable.
bool checkClientAndRedirect(const ServerConfig &config, const AuthorizeRequest &r, bool duplicated,
                            httplib::Response &res)
{
    // This has to run before checkFlowParameters, which answers by redirecting to redirect_uri.
    // Until the client and that address are accepted, a problem is shown on a page of this server
    // with status 400. The first problem found is the one reported.
    std::string problem;
    if (duplicated)
        problem = "A parameter was given more than once.";
    else if (!config.knowsClient(r.clientId))
        problem = "Unknown client_id.";
    else if (!isLoopbackRedirectUri(r.redirectUri))
        problem = "The redirect_uri must be a plain http address on this machine (localhost, 127.0.0.1 or [::1]).";
    if (problem.empty())
        return true;
    sendPage(res, 400, "Sign-in request refused",
             "<h1>Sign-in request refused</h1><p class=\"error\">" + htmlEscape(problem) + "</p>");
    return false;
}

bool isBase64UrlDigest(const std::string &text)
{
    // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits per character that takes 43 base64url
    // characters without padding, so a padded 44-character form is refused.
    if (text.size() != 43)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Checks what is reported back to the client by redirect. True when usable.
bool checkFlowParameters(const AuthorizeRequest &r, httplib::Response &res)
{
    // Requires redirect_uri to have passed checkClientAndRedirect, because each failure here is
    // sent there. The digest format is checked now so that a malformed challenge fails before the
    // user signs in and not at the token exchange.
    std::string error, description;
    if (r.responseType != "code") {
        error = "unsupported_response_type";
        description = "response_type must be code";
    } else if (r.challengeMethod != "S256") {
        error = "invalid_request";
        description = "code_challenge_method must be S256";
    } else if (!isBase64UrlDigest(r.challenge)) {
        error = "invalid_request";
        description = "code_challenge must be a base64url SHA-256 digest";
    }
    if (error.empty())
        return true;
    res.set_redirect(redirectWith(r, {{"error", error}, {"error_description", description}}), 302);
    return false;
}

void tokenReply(httplib::Response &res, const TokenStore::Result &result)
{
    res.set_header("Cache-Control", "no-store");
    res.set_header("Pragma", "no-cache");
    // Missing tokens are what marks a failure: the status, error and description of the result are
    // then sent as they are. With tokens present the answer is 200 whatever result.status holds.
    if (!result.tokens) {
        sendJson(res, result.status, OrderedJson{{"error", result.error}, {"error_description", result.description}});
        return;
    }
    const IssuedTokens &t = *result.tokens;
    sendJson(res, 200,
             OrderedJson{{"access_token", t.accessToken},
                         {"token_type", "Bearer"},
                         {"expires_in", t.expiresIn},
                         {"refresh_token", t.refreshToken},
                         {"id_token", t.idToken},
                         {"scope", "openid profile email offline_access"}});
}

} // namespace

void IdentityFeature::registerOAuthRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const ServerOrigin &origin = routes.origin;
    // The handlers below keep `this`, and the token handler also the origin object, so both must
    // outlive the server's use of these routes.
    server.Get("/oauth/v2/authorize", [this](const httplib::Request &req, httplib::Response &res) {
        bool duplicated = false;
        const AuthorizeRequest r = readAuthorize(queryForm(req), duplicated);
        // readAuthorize counts just the seven names it reads. This loop extends the check to every
        // query parameter, so a repeated name that the server does not otherwise use is refused
        // too.
        for (const auto &[key, value] : req.params)
            if (req.get_param_value_count(key) > 1)
                duplicated = true;
        if (!checkClientAndRedirect(m_config, r, duplicated, res) || !checkFlowParameters(r, res))
            return;
        sendSignInForm(res, m_config, r, 200, {}, {});
    });

    server.Post("/oauth/v2/authorize", [this](const httplib::Request &req, httplib::Response &res) {
        bool duplicated = false;
        const Form form = parseForm(req.body);
        const AuthorizeRequest r = readAuthorize(form, duplicated);
        // The hidden fields come back from the browser and may differ from what the GET checked,
        // so both checks are repeated before anything is redirected or a code is made.
        if (!checkClientAndRedirect(m_config, r, duplicated, res) || !checkFlowParameters(r, res))
            return;
        const std::string action = single(form, "action", duplicated);
        // Cancelling is handled before the credentials are read, so it needs neither a user name
        // nor a password. The client learns of it as access_denied.
        if (action == "cancel") {
            res.set_redirect(redirectWith(r, {{"error", "access_denied"}, {"error_description", "sign-in cancelled"}}),
                             302);
            return;
        }
        const std::string username = single(form, "username", duplicated);
        const std::string password = single(form, "password", duplicated);
        const DevUser *user = m_config.findUser(username);
        // Hash even for an unknown user, so that timing does not tell which names exist.
        const bool ok =
            crypto::verifyPassword(password, user ? user->passwordHash
                                                  : "pbkdf2-sha256$120000$00000000000000000000000000000000$"
                                                    "0000000000000000000000000000000000000000000000000000000000000000");
        // An unknown name and a wrong password get the same page and the same log line, so neither
        // tells which of the two was wrong. The authorization request is put into the new form, so
        // the user can try again.
        if (!user || !ok) {
            logLine("sign-in refused for a development user");
            sendSignInForm(res, m_config, r, 403, "Wrong user name or password.", username);
            return;
        }
        // The code is bound to the client, redirect address and challenge of this request;
        // exchangeCode compares them when the client redeems it. The password goes no further than
        // this handler.
        const std::string code = m_tokens.createCode(user->subject, r.clientId, r.redirectUri, r.challenge, r.scope);
        logLine("signed in " + user->username);
        res.set_redirect(redirectWith(r, {{"code", code}}), 302);
    });

    server.Post("/oauth/v2/token", [this, &origin](const httplib::Request &req, httplib::Response &res) {
        const std::string type = req.get_header_value("Content-Type");
        // Matching the start of the header lets parameters follow, as in
        // "application/x-www-form-urlencoded; charset=utf-8". A missing header reads as an empty
        // string and is refused.
        if (type.rfind("application/x-www-form-urlencoded", 0) != 0) {
            tokenReply(res,
                       {std::nullopt, 400, "invalid_request", "the body must be application/x-www-form-urlencoded"});
            return;
        }
        const Form form = parseForm(req.body);
        bool duplicated = false;
        const std::string grantType = single(form, "grant_type", duplicated);
        const std::string clientId = single(form, "client_id", duplicated);
        // Checked here for the two parameters common to both grants, before either value is acted
        // on. The same flag then collects repeats among the parameters of the chosen grant.
        if (duplicated) {
            tokenReply(res, {std::nullopt, 400, "invalid_request", "a parameter was given more than once"});
            return;
        }
        if (!m_config.knowsClient(clientId)) {
            tokenReply(res, {std::nullopt, 401, "invalid_client", "unknown client_id"});
            return;
        }
        if (grantType == "authorization_code") {
            const std::string code = single(form, "code", duplicated);
            const std::string redirectUri = single(form, "redirect_uri", duplicated);
            const std::string verifier = single(form, "code_verifier", duplicated);
            // These checks come before the store is called, because exchangeCode uses up a known
            // code even when the exchange fails. An incomplete request therefore leaves the code
            // usable.
            if (duplicated || code.empty() || redirectUri.empty() || verifier.empty()) {
                tokenReply(res, {std::nullopt, 400, "invalid_request",
                                 "code, redirect_uri and code_verifier are required, once each"});
                return;
            }
            // The origin worked out for this request becomes the "iss" claim of the id token, so a
            // client that reaches the server under another origin may see another issuer.
            tokenReply(res, m_tokens.exchangeCode(clientId, code, redirectUri, verifier, origin.of(req)));
        } else if (grantType == "refresh_token") {
            const std::string token = single(form, "refresh_token", duplicated);
            if (duplicated || token.empty()) {
                tokenReply(res, {std::nullopt, 400, "invalid_request", "refresh_token is required, once"});
                return;
            }
            // As with a code, an empty or repeated token is turned away before the store can use
            // it up. The reply carries a new refresh token that the client must keep in place of
            // the one it sent.
            tokenReply(res, m_tokens.refresh(clientId, token, origin.of(req)));
        } else {
            tokenReply(res, {std::nullopt, 400, "unsupported_grant_type",
                             "grant_type must be authorization_code or refresh_token"});
        }
    });
}
