/*
 * Route handlers call these guards before they use an id from a request: each returns true or
 * answers 404 itself, and then the caller must just return.
 */
#include "server/podcasts/podcastchecks.h"

#include "server/core/text.h"
#include "server/http/reply.h"
#include "server/podcasts/podcaststore.h"

bool knownShow(const PodcastStore &store, const std::string &showId, httplib::Response &res)
{
    // validId goes first, so a malformed id never reaches the database and gets the same 404 as an
    // unknown one.
    if (validId(showId) && store.showExists(showId))
        return true;
    sendError(res, 404, "no such show");
    return false;
}

bool knownEpisode(const PodcastStore &store, const std::string &episodeId, httplib::Response &res)
{
    if (validId(episodeId) && store.episodeExists(episodeId))
        return true;
    sendError(res, 404, "no such episode");
    return false;
}
