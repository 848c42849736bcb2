// The caller's subscriptions: "/api/podcasts/subscriptions" (list, subscribe) and ".../subscriptions/<id>".
#include "server/podcasts/podcastsfeature.h"

#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/origin.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/http/requestchecks.h"
#include "server/podcasts/podcastchecks.h"

// Lets a signed-in user list, add and remove the shows they follow. All three handlers act on the
// subject of the user that requireUser returns, and no request can name another one. Adding checks
// the body and the show before it writes, then answers with the show itself; removing reports
// whether the store removed anything.
void PodcastsFeature::registerSubscriptionRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const ServerOrigin &origin = routes.origin;

    server.Get("/api/podcasts/subscriptions",
               [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
                   const auto user = access.requireUser(req, res);
                   if (user)
                       sendJson(res, 200, m_store.subscriptions(user->subject, origin.of(req)));
               });

    server.Post("/api/podcasts/subscriptions",
                [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
                    const auto user = access.requireUser(req, res);
                    if (!user)
                        return;
                    const auto body = jsonObjectBody(req, res);
                    if (!body)
                        return;
                    const auto showId = stringMember(*body, "show_id", res, "\"show_id\" must be a string");
                    if (!showId)
                        return;
                    // This has to come before subscribe: the show is read back for the answer, and
                    // an unknown id would leave a subscription to nothing.
                    if (!knownShow(m_store, *showId, res))
                        return;
                    m_store.subscribe(user->subject, *showId);
                    // The full show is sent, so the client can add it to its list without a second
                    // request.
                    sendJson(res, 201, m_store.show(*showId, origin.of(req)));
                });

    server.Delete(R"(/api/podcasts/subscriptions/([^/]+))",
                  [this, &access](const httplib::Request &req, httplib::Response &res) {
                      const auto user = access.requireUser(req, res);
                      if (!user)
                          return;
                      const std::string showId = req.matches[1];
                      // Only the form of the id is checked, not whether the show exists. A
                      // well-formed id goes straight to unsubscribe, and its result becomes
                      // "removed" in a 200.
                      if (!validId(showId)) {
                          sendError(res, 404, "no such show");
                          return;
                      }
                      sendJson(res, 200, OrderedJson{{"removed", m_store.unsubscribe(user->subject, showId)}});
                  });
}
