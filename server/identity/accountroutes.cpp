// The account calls of a signed-in user: "/api/register-oidc" and "/api/account".
#include "server/identity/identityfeature.h"

#include "server/core/database.h"
#include "server/core/log.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"

// Both handlers take who is calling from the access guard, and they run after this method has
// returned. The guard and this feature are held by reference, so both must outlive the server's
// use of these routes.
void IdentityFeature::registerAccountRoutes(RouteContext &routes)
{
    const AccessGuard &access = routes.access;

    routes.server.Post("/api/register-oidc", [this, &access](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        // An empty body is accepted. Any other must be a JSON object, though its members are not
        // read: subject and name come from the signed-in user. The 4xx has already been sent when
        // this returns.
        if (!req.body.empty() && !jsonObjectBody(req, res))
            return;
        const auto userId = m_users.registerUser(user->subject, user->username);
        if (!userId) {
            sendJson(res, 409,
                     OrderedJson{{"message", "User already registered"}, {"error", "User already registered"}});
            return;
        }
        logLine("registered " + user->username);
        sendJson(res, 200, OrderedJson{{"user_id", *userId}, {"username", user->username}});
    });

    routes.server.Delete("/api/account", [this, &access](const httplib::Request &req, httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        // One transaction spans the three removals and is committed before success is answered.
        Transaction tx(m_db);
        // The recordings' files go with the next start's sweep of files that no row names.
        m_eraseAccount(user->subject);
        m_users.erase(user->subject);
        // This also ends the token that made the request. The development user stays in
        // server.json and can sign in again.
        m_tokens.revokeSubject(user->subject);
        tx.commit();
        logLine("deleted the account of " + user->username);
        sendJson(res, 200, OrderedJson{{"deleted", true}});
    });
}
