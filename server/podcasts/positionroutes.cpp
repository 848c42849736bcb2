// Listening positions: ".../episodes/<id>/position" (read, report) and ".../shows/<id>/progress".
#include "server/podcasts/podcastsfeature.h"

#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/http/requestchecks.h"
#include "server/podcasts/podcastchecks.h"

namespace {

// Lets a signed-in user's players report how far an episode was heard and read that back, for one
// episode or a whole show. Each handler settles who asks, then whether the id is known, and stops
// at the first check that has already answered the request. A report goes through readPosition,
// which builds a PodcastStore::Position and takes its time from clientUpdatedMs. The store weighs
// that time against what it holds, so a late report can be turned down without being an error.
constexpr long long kLongestSeconds = 100LL * 86400;

// "client_updated_at" in milliseconds: two reports in the same second must still be ordered.
std::optional<std::int64_t> clientUpdatedMs(const std::string &stamp)
{
    const auto seconds = parseIsoTime(stamp);
    if (!seconds)
        return std::nullopt;
    // The parsed time counts whole seconds, so the fraction is read from the text below. A stamp
    // without a dot stays on the full second.
    std::int64_t ms = *seconds * 1000;
    if (const auto dot = stamp.find('.'); dot != std::string::npos) {
        std::string digits;
        for (std::size_t i = dot + 1; i < stamp.size() && std::isdigit(static_cast<unsigned char>(stamp[i])); ++i)
            digits += stamp[i];
        // Pad, then cut to exactly three digits: ".5" becomes "500" and ".123987" becomes "123".
        // Without the padding ".5" would count as 5 ms and sort before ".123".
        digits = (digits + "000").substr(0, 3);
        ms += std::stoll(digits);
    }
    return ms;
}

// The members of a position report; answers the 400 itself.
std::optional<PodcastStore::Position> readPosition(const nlohmann::json &body, httplib::Response &res)
{
    PodcastStore::Position position;
    std::string error;
    bool present = false;
    // The upper bound is 100 days, 8,640,000 seconds, for both the position and the duration.
    const auto seconds = numberMember(body, "position_seconds", kLongestSeconds, present, error);
    // A bad value and a missing one both end here; only the missing one needs its own message, as
    // `error` is then empty.
    if (!error.empty() || !present) {
        sendError(res, 400, error.empty() ? "\"position_seconds\" is required" : error);
        return std::nullopt;
    }
    position.positionSeconds = *seconds;
    // The duration is optional: when it is absent without an error, the empty result is stored as
    // it is. `present` is not looked at again.
    position.durationSeconds = numberMember(body, "duration_seconds", kLongestSeconds, present, error);
    if (!error.empty()) {
        sendError(res, 400, error);
        return std::nullopt;
    }
    const auto completed = body.find("completed");
    // Absent and null both count as not completed; another type is refused rather than read as
    // false.
    if (completed != body.end() && !completed->is_null() && !completed->is_boolean()) {
        sendError(res, 400, "\"completed\" must be true or false");
        return std::nullopt;
    }
    position.completed = completed != body.end() && completed->is_boolean() && completed->get<bool>();
    const auto stamp = body.find("client_updated_at");
    // A missing stamp, one that is not a string and one that cannot be parsed all give nullopt, so
    // a single 400 covers them. The stamp is required because savePosition orders reports by it.
    const auto ms =
        stamp != body.end() && stamp->is_string() ? clientUpdatedMs(stamp->get<std::string>()) : std::nullopt;
    if (!ms) {
        sendError(res, 400, "\"client_updated_at\" must be an ISO 8601 time");
        return std::nullopt;
    }
    position.clientUpdatedMs = *ms;
    return position;
}

} // namespace

void PodcastsFeature::registerPositionRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;

    server.Get(R"(/api/podcasts/episodes/([^/]+)/position)",
               [this, &access](const httplib::Request &req, httplib::Response &res) {
                   const auto user = access.requireUser(req, res);
                   if (!user)
                       return;
                   const std::string episodeId = req.matches[1];
                   if (!knownEpisode(m_store, episodeId, res))
                       return;
                   if (const auto stored = m_store.position(user->subject, episodeId)) {
                       sendJson(res, 200, *stored);
                       return;
                   }
                   // Never played: the start, not an error.
                   sendJson(res, 200,
                            OrderedJson{{"episode_id", episodeId},
                                        {"position_seconds", 0},
                                        {"duration_seconds", nullptr},
                                        {"completed", false}});
               });

    server.Put(R"(/api/podcasts/episodes/([^/]+)/position)", [this, &access](const httplib::Request &req,
                                                                             httplib::Response &res) {
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        const std::string episodeId = req.matches[1];
        if (!knownEpisode(m_store, episodeId, res))
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto position = readPosition(*body, res);
        if (!position)
            return;
        // A report older than the stored one still gets a 200, with "applied" false, so the client
        // can tell it from a failed request.
        sendJson(res, 200, OrderedJson{{"applied", m_store.savePosition(user->subject, episodeId, *position)}});
    });

    server.Get(R"(/api/podcasts/shows/([^/]+)/progress)",
               [this, &access](const httplib::Request &req, httplib::Response &res) {
                   const auto user = access.requireUser(req, res);
                   if (!user)
                       return;
                   const std::string showId = req.matches[1];
                   if (!knownShow(m_store, showId, res))
                       return;
                   sendJson(res, 200, m_store.progress(user->subject, showId));
               });
}
