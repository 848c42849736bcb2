// The show catalogue: "/api/podcasts/shows", ".../shows/<id>/episodes", "/categories", "/trending" and "/discover".
// Every call works anonymously; a credential that is sent must be valid.
#include "server/podcasts/podcastsfeature.h"

#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/origin.h"
#include "server/http/reply.h"
#include "server/podcasts/podcastchecks.h"

// Serves the public side of the catalogue: paged lists of shows and episodes, the categories, the
// trending shows and a search. Each handler admits the caller, checks its query parameters and
// hands them to the store, whose JSON goes out unchanged. The checks that are given `res` write
// their own refusal, so a handler just returns after them. The origin is worked out per request,
// because the store needs it to make stored paths absolute.
void PodcastsFeature::registerShowRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const ServerOrigin &origin = routes.origin;

    server.Get("/api/podcasts/shows", [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
        if (!access.admits(req, res))
            return;
        const auto page = pageOf(req, res, kPodcastPaging);
        std::string q;
        // The order matters: when the paging is refused, || skips queryText, so the response is
        // not answered twice.
        if (!page || !queryText(req, res, "q", kMaxPodcastQueryBytes, q))
            return;
        sendJson(res, 200, m_store.shows(q, page->limit, page->offset, origin.of(req)));
    });

    server.Get(R"(/api/podcasts/shows/([^/]+)/episodes)",
               [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
                   if (!access.admits(req, res))
                       return;
                   const std::string showId = req.matches[1];
                   const auto page = pageOf(req, res, kPodcastPaging);
                   if (!page)
                       return;
                   // An unknown show is refused here, so that it is not mistaken for a show
                   // without episodes.
                   if (!knownShow(m_store, showId, res))
                       return;
                   sendJson(res, 200, m_store.episodes(showId, page->limit, page->offset, origin.of(req)));
               });

    server.Get("/api/podcasts/categories", [this, &access](const httplib::Request &req, httplib::Response &res) {
        if (access.admits(req, res))
            sendJson(res, 200, m_store.categories());
    });

    server.Get("/api/podcasts/trending", [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
        if (!access.admits(req, res))
            return;
        std::string error;
        // An absent limit means 10. The default would also hide a refused value, so `error` has to
        // be checked before the limit is used.
        const long long limit = queryInteger(req, "limit", 1, 50, error).value_or(10);
        if (!error.empty()) {
            sendError(res, 400, error);
            return;
        }
        std::string category;
        if (!queryText(req, res, "cat", kMaxPodcastQueryBytes, category))
            return;
        sendJson(res, 200, m_store.trending(category, limit, origin.of(req)));
    });

    server.Get("/api/podcasts/discover", [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
        if (!access.admits(req, res))
            return;
        std::string error;
        // Works like the limit of "/trending", with 25 as the default and 100 as the ceiling.
        const long long limit = queryInteger(req, "limit", 1, 100, error).value_or(25);
        if (!error.empty()) {
            sendError(res, 400, error);
            return;
        }
        std::string q;
        if (!queryText(req, res, "q", kMaxPodcastQueryBytes, q))
            return;
        // Unlike "/shows", where an empty query is passed on to the store, a search needs a text
        // to look for.
        if (q.empty()) {
            sendError(res, 400, "\"q\" is required");
            return;
        }
        sendJson(res, 200, m_store.discover(q, limit, origin.of(req)));
    });
}
