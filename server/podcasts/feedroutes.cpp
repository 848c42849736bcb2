// Feeds a user names: "/api/podcasts/preview", "/api/podcasts/feeds" and "/api/podcasts/import-opml".
#include "server/podcasts/podcastsfeature.h"

#include "server/core/database.h"
#include "server/core/isotime.h"
#include "server/core/log.h"
#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/origin.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/http/requestchecks.h"
#include "server/podcasts/feedfetch.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The limit applies to the list parseOpml returns, from which duplicates are already gone: 500
// feeds are accepted, 501 refuse the whole import before anything is fetched.
constexpr std::size_t kMaxOpmlFeeds = 500;
constexpr int kOpmlParallel = 4;
// One budget for all the fetches of an import together. A fetch that starts late gets only what is
// left of it, so the request ends in bounded time even when many hosts are slow.
constexpr auto kImportTimeLimit = std::chrono::seconds(150);
constexpr std::size_t kMaxPreviewEpisodes = 200;

// Clients can rely on the shape: an unknown duration or date is an explicit null, while
// "transcripts" and the type and language inside it are left out when empty.
OrderedJson episodeFromFeed(const std::string &showId, const FeedEpisode &item)
{
    OrderedJson episode;
    // The id depends on the show id and the guid alone, so a preview gives an episode the same id
    // each time as long as the feed keeps its guid.
    episode["episode_id"] = episodeIdFor(showId, item.guid);
    episode["show_id"] = showId;
    episode["title"] = item.title;
    episode["audio_url"] = item.audioUrl;
    episode["description"] = item.description;
    // The test is for presence, not value: a feed that states 0 seconds yields 0, and only a
    // missing length yields null.
    episode["duration_seconds"] = item.durationSeconds ? OrderedJson(*item.durationSeconds) : OrderedJson(nullptr);
    episode["image_url"] = item.imageUrl;
    if (!item.transcripts.empty()) {
        OrderedJson list = OrderedJson::array();
        for (const auto &t : item.transcripts) {
            OrderedJson ref;
            ref["url"] = t.url;
            if (!t.type.empty())
                ref["type"] = t.type;
            if (!t.language.empty())
                ref["language"] = t.language;
            list.push_back(ref);
        }
        episode["transcripts"] = list;
    }
    episode["published_at"] = item.publishedAt ? OrderedJson(isoTime(*item.publishedAt)) : OrderedJson(nullptr);
    return episode;
}

// A fetched feed as a preview, without storing it.
OrderedJson previewOf(const std::string &url, const ParsedFeed &feed)
{
    // Derived from the URL alone, with no lookup, so a preview can name a show that the catalogue
    // does not hold yet.
    const std::string showId = showIdForFeed(url);
    const FeedShow &s = feed.show;
    OrderedJson show;
    show["show_id"] = showId;
    show["feed_url"] = url;
    show["title"] = s.title;
    show["author"] = s.author;
    show["description"] = s.description;
    show["image_url"] = s.imageUrl;
    show["homepage"] = s.homepage;
    show["categories"] = s.categories;
    // Counts the whole parsed feed, not the list below: a feed of 350 episodes reports 350 here
    // and carries 200 entries.
    show["episode_count"] = feed.episodes.size();
    // Looks at every episode because the feed's own order proves nothing about dates. Undated
    // episodes are passed over, and if none has a date the result stays null.
    std::optional<std::int64_t> newest;
    for (const auto &e : feed.episodes)
        if (e.publishedAt && (!newest || *e.publishedAt > *newest))
            newest = e.publishedAt;
    show["last_published_at"] = newest ? OrderedJson(isoTime(*newest)) : OrderedJson(nullptr);
    OrderedJson episodes = OrderedJson::array();
    for (const auto &e : feed.episodes) {
        // The cut keeps the first 200 in feed order, which are not necessarily the newest.
        if (episodes.size() >= kMaxPreviewEpisodes)
            break;
        episodes.push_back(episodeFromFeed(showId, e));
    }
    return OrderedJson{{"show", show}, {"episodes", episodes}};
}

} // namespace

// The handlers keep `this` and references to the access guard and the origin, so all three must
// outlive the server's routes. They share one pattern: a check that is given `res` has already
// answered when it fails, so the handler just returns; then the server's own feeds are answered
// from the catalogue, and only other URLs are fetched.
void PodcastsFeature::registerFeedRoutes(RouteContext &routes)
{
    HttpServer &server = routes.server;
    const AccessGuard &access = routes.access;
    const ServerOrigin &origin = routes.origin;

    server.Get("/api/podcasts/preview", [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
        if (!access.admits(req, res))
            return;
        std::string url;
        if (!queryText(req, res, "feed_url", kMaxPodcastUrlBytes, url))
            return;
        if (url.empty()) {
            sendError(res, 400, "\"feed_url\" is required");
            return;
        }
        // The origin under which this request reached the server. It serves twice: to recognise a
        // URL that points back at this server, and to build the links in the reply.
        const std::string here = origin.of(req);
        // The server's own sample feeds are answered from the catalogue.
        if (const auto sample = m_store.sampleShowFor(ownFeedPath(url, here))) {
            sendJson(res, 200,
                     OrderedJson{{"show", m_store.show(*sample, here)},
                                 {"episodes", m_store.episodes(*sample, kMaxPreviewEpisodes, 0, here)}});
            return;
        }
        // The fetch runs on the request's own thread. A failure arrives as an outcome without a
        // feed, which then carries the HTTP status and the message to pass on.
        const FeedOutcome outcome = fetchFeed(m_fetcher, url, feedDeadline());
        if (!outcome.feed) {
            sendError(res, outcome.status, outcome.error);
            return;
        }
        sendJson(res, 200, previewOf(url, *outcome.feed));
    });

    server.Post("/api/podcasts/feeds", [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
        // Stricter than the preview's check, because a subscription is stored under the user's
        // subject.
        const auto user = access.requireUser(req, res);
        if (!user)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto feedUrl = stringMember(*body, "feed_url", res, "\"feed_url\" must be a string");
        if (!feedUrl)
            return;
        // A missing or null "source" counts as "user". "sample" is refused like any other value:
        // seedSamples and sampleFeedXml recognise the built-in shows by exactly that word, so a
        // stored feed must not carry it.
        std::string source = "user";
        if (const auto it = body->find("source"); it != body->end() && !it->is_null()) {
            if (!it->is_string() || (it->get<std::string>() != "user" && it->get<std::string>() != "index")) {
                sendError(res, 400, "\"source\" must be \"user\" or \"index\"");
                return;
            }
            source = it->get<std::string>();
        }
        const std::string url = trimmed(*feedUrl);
        const std::string here = origin.of(req);
        // A sample show is already in the catalogue, so it is only subscribed to: no fetch, no new
        // row, and the source given above is not used.
        if (const auto sample = m_store.sampleShowFor(ownFeedPath(url, here))) {
            m_store.subscribe(user->subject, *sample);
            sendJson(res, 200, m_store.show(*sample, here));
            return;
        }
        const FeedOutcome outcome = fetchFeed(m_fetcher, url, feedDeadline());
        if (!outcome.feed) {
            sendError(res, outcome.status, outcome.error);
            return;
        }
        // Must be asked before storeFeed, which creates the show; afterwards the answer would be
        // yes in every case and the reply could never be 201.
        const bool existed = m_store.showExists(showIdForFeed(url));
        const std::string showId = m_store.storeFeed(url, *outcome.feed, source);
        m_store.subscribe(user->subject, showId);
        sendJson(res, existed ? 200 : 201, m_store.show(showId, here));
    });

    server.Post(
        "/api/podcasts/import-opml", [this, &access, &origin](const httplib::Request &req, httplib::Response &res) {
            const auto user = access.requireUser(req, res);
            if (!user)
                return;
            const auto body = jsonObjectBody(req, res);
            if (!body)
                return;
            const auto opml = stringMember(*body, "opml", res, "\"opml\" must be the OPML document as a string");
            if (!opml)
                return;
            std::string error;
            const auto entries = parseOpml(*opml, error);
            if (!entries) {
                sendError(res, 400, "not an OPML document: " + error);
                return;
            }
            if (entries->size() > kMaxOpmlFeeds) {
                sendError(res, 400, "the OPML document lists more than " + std::to_string(kMaxOpmlFeeds) + " feeds");
                return;
            }
            // Taken after the document is parsed and checked, so the time limit and the logged
            // duration cover fetching and storing only.
            const auto started = SteadyClock::now();
            const auto deadline = started + kImportTimeLimit;
            const std::string here = origin.of(req);
            // One slot per entry, created before the threads start. Each worker writes only to the
            // slots whose index it drew, and the vector never grows meanwhile, so no lock is
            // needed.
            std::vector<FeedOutcome> outcomes(entries->size());
            std::atomic<std::size_t> next{0};
            // A bounded number of fetches at once; the database is written afterwards, on this thread.
            auto worker = [&] {
                // The atomic counter hands out each index once, whichever worker asks. A slow feed
                // therefore holds up one worker while the others go on through the list.
                for (std::size_t i = next++; i < entries->size(); i = next++) {
                    const std::string &url = (*entries)[i].feedUrl;
                    // Sample shows need no fetch. Their slot stays without a feed, which is why
                    // the loop after the join must test for a sample before it tests for a feed.
                    if (m_store.sampleShowFor(ownFeedPath(url, here))) {
                        outcomes[i].url = url;
                        continue;
                    }
                    // The earlier of the two deadlines wins: normally the one for a single feed,
                    // and near the end of the import the shared one.
                    outcomes[i] = fetchFeed(m_fetcher, url, std::min(deadline, feedDeadline()));
                }
                // The sample lookups above read the database on this worker's thread, so what that
                // thread holds there is closed before it ends.
                m_store.database().closeThisThread();
            };
            std::vector<std::thread> workers;
            // Two feeds start two threads, ten start four, and an empty list starts none; the
            // reply then reports zeros.
            const std::size_t count = std::min<std::size_t>(kOpmlParallel, entries->size());
            for (std::size_t i = 0; i < count; ++i)
                workers.emplace_back(worker);
            // The workers use this handler's local variables by reference, and the outcomes may be
            // read only once all of them are finished. Destroying a std::thread that was not
            // joined would also end the process.
            for (auto &w : workers)
                w.join();
            int added = 0;
            int failed = 0;
            OrderedJson failures = OrderedJson::array();
            // Goes by entry index, so failures are listed in the order of the document and not in
            // the order in which fetches ended.
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                const std::string &url = (*entries)[i].feedUrl;
                if (const auto sample = m_store.sampleShowFor(ownFeedPath(url, here))) {
                    m_store.subscribe(user->subject, *sample);
                    ++added;
                    continue;
                }
                if (!outcomes[i].feed) {
                    ++failed;
                    failures.push_back(OrderedJson{{"feed_url", url}, {"error", outcomes[i].error}});
                    continue;
                }
                const std::string showId = m_store.storeFeed(url, *outcomes[i].feed, "user");
                m_store.subscribe(user->subject, showId);
                ++added;
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
            logLine("opml import: " + std::to_string(added) + " added, " + std::to_string(failed) + " failed in " +
                    std::to_string(ms) + " ms");
            // The reply is 200 even if some or all feeds failed; the client learns which ones from
            // "failures".
            sendJson(res, 200, OrderedJson{{"added", added}, {"failed", failed}, {"failures", failures}});
        });
}
