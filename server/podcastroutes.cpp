/*
 * Serves the podcast part of the HTTP API: browsing and searching shows, subscriptions, playback
 * positions, feed preview and import, transcripts and media files. Handlers check the caller first
 * where they need one, then the input, then read or write the database, and build JSON through the
 * shared row functions. Feeds from elsewhere go through fetchFeed(), which reports failure as a
 * status and a text; the server's own sample feeds are recognised by their address and answered
 * from the database without a fetch. The handlers hold references to the objects they are given,
 * so those must outlive the server.
 */
#include "podcastroutes.h"

#include "appcontext.h"
#include "database.h"
#include "feedparser.h"
#include "fileutil.h"
#include "httpserver.h"
#include "httputil.h"
#include "log.h"
#include "options.h"
#include "outboundfetcher.h"
#include "podcastmedia.h"
#include "podcaststore.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kMaxLimit = 200;
constexpr long long kMaxOffset = 1000000;
constexpr std::size_t kMaxQueryBytes = 200;
constexpr std::size_t kMaxUrlBytes = 2048;
constexpr std::size_t kMaxOpmlFeeds = 500;
// Worker threads for one import request, not for the whole server.
constexpr int kOpmlParallel = 4;
// One limit for a whole import, shared by all of its feeds; each fetch is also held to the limit
// for a single feed.
constexpr auto kImportTimeLimit = std::chrono::seconds(150);
// Used twice in fetchFeed(): for the download and again for the parser.
constexpr std::size_t kMaxFeedBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxTranscriptBytes = 2 * 1024 * 1024;

// showFromRow() reads these columns by position, so a change of order here must be made there too,
// and in the subscriptions query, which spells out the same list with a table prefix.
const char *const kShowColumns = "show_id, feed_url, title, author, description, image_url, homepage, categories, "
                                 "episode_count, last_published_at";
// episodeFromRow() reads these as columns 0 to 8; keep the two in step.
const char *const kEpisodeColumns =
    "episode_id, show_id, title, audio_url, description, duration_seconds, image_url, transcripts, published_at";

// Wall-clock time, for values that are stored or shown. Deadlines and elapsed times use the steady
// Clock above, which does not jump when the system time is set.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Lets handlers turn away malformed ids before they query the database. Letters, digits, "-" and
// "_" are allowed, from 1 to 64 bytes.
bool validId(const std::string &id)
{
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// Needs a row selected in the order of kShowColumns, with `first` as the index of show_id.
// Addresses go through absoluteFor() because sample shows are stored with a path only, and the
// origin depends on how the client reached the server.
OrderedJson showFromRow(const Statement &row, const std::string &origin, int first = 0)
{
    OrderedJson show;
    show["show_id"] = row.text(first);
    show["feed_url"] = absoluteFor(row.text(first + 1), origin);
    show["title"] = row.text(first + 2);
    show["author"] = row.text(first + 3);
    show["description"] = row.text(first + 4);
    show["image_url"] = absoluteFor(row.text(first + 5), origin);
    show["homepage"] = absoluteFor(row.text(first + 6), origin);
    show["categories"] = row.text(first + 7);
    show["episode_count"] = row.int64(first + 8);
    show["last_published_at"] =
        row.isNull(first + 9) ? OrderedJson(nullptr) : OrderedJson(isoTime(row.int64(first + 9)));
    return show;
}

// Reads the JSON text kept in the transcripts column. Parsing runs with exceptions off, so broken
// text gives a discarded value, which is not an array and ends as an empty list. Type and language
// are left out when empty.
OrderedJson transcriptList(const std::string &stored, const std::string &origin)
{
    OrderedJson list = OrderedJson::array();
    const auto parsed = nlohmann::json::parse(stored, nullptr, false);
    if (!parsed.is_array())
        return list;
    for (const auto &t : parsed) {
        OrderedJson ref;
        ref["url"] = absoluteFor(t.value("url", ""), origin);
        if (!t.value("type", "").empty())
            ref["type"] = t.value("type", "");
        if (!t.value("language", "").empty())
            ref["language"] = t.value("language", "");
        list.push_back(ref);
    }
    return list;
}

// Needs a row selected with kEpisodeColumns. An unknown duration or date is sent as null, whereas
// "transcripts" is left out altogether when there are none.
OrderedJson episodeFromRow(const Statement &row, const std::string &origin)
{
    OrderedJson episode;
    episode["episode_id"] = row.text(0);
    episode["show_id"] = row.text(1);
    episode["title"] = row.text(2);
    episode["audio_url"] = absoluteFor(row.text(3), origin);
    episode["description"] = row.text(4);
    episode["duration_seconds"] = row.isNull(5) ? OrderedJson(nullptr) : OrderedJson(row.int64(5));
    episode["image_url"] = absoluteFor(row.text(6), origin);
    const OrderedJson transcripts = transcriptList(row.text(7), origin);
    if (!transcripts.empty())
        episode["transcripts"] = transcripts;
    episode["published_at"] = row.isNull(8) ? OrderedJson(nullptr) : OrderedJson(isoTime(row.int64(8)));
    return episode;
}

// Gives the same members as episodeFromRow(), so that a client can treat a preview like a stored
// listing. Addresses are passed on as the parser gave them, and the id is worked out from the show
// and the item's guid.
OrderedJson episodeFromFeed(const std::string &showId, const FeedEpisode &item)
{
    OrderedJson episode;
    episode["episode_id"] = episodeIdFor(showId, item.guid);
    episode["show_id"] = showId;
    episode["title"] = item.title;
    episode["audio_url"] = item.audioUrl;
    episode["description"] = item.description;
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

// Reads "limit" and "offset" (or answers 400 and returns false).
bool paging(const httplib::Request &req, httplib::Response &res, long long defaultLimit, long long &limit,
            long long &offset)
{
    std::string error;
    // An empty error with no value means that the parameter was not given; the default is filled
    // in below, once both values have been checked.
    const auto l = queryInteger(req, "limit", 1, kMaxLimit, error);
    if (!error.empty()) {
        sendError(res, 400, error);
        return false;
    }
    const auto o = queryInteger(req, "offset", 0, kMaxOffset, error);
    if (!error.empty()) {
        sendError(res, 400, error);
        return false;
    }
    limit = l.value_or(defaultLimit);
    offset = o.value_or(0);
    return true;
}

// Reads one query parameter and trims white space from both ends. A missing parameter gives an
// empty text and true, so callers that need a value must check for that. False means that the 400
// has already been written. The size is checked before trimming, so surrounding spaces count
// towards it.
bool readText(const httplib::Request &req, httplib::Response &res, const char *key, std::size_t maxBytes,
              std::string &out)
{
    out = req.has_param(key) ? req.get_param_value(key) : std::string();
    if (out.size() > maxBytes) {
        sendError(res, 400, std::string("\"") + key + "\" is longer than " + std::to_string(maxBytes) + " bytes");
        return false;
    }
    const auto first = out.find_first_not_of(" \t\r\n");
    // For "  jazz " the first and last kept positions are 2 and 5, so 5 - 2 + 1 = 4 characters are
    // taken. Text of white space alone has no first position and becomes empty.
    out = first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
    return true;
}

bool showExists(const Database &db, const std::string &showId)
{
    auto row = db.prepare("SELECT 1 FROM podcast_shows WHERE show_id = ?");
    row.bind(1, showId);
    return row.step();
}

bool episodeExists(const Database &db, const std::string &episodeId)
{
    auto row = db.prepare("SELECT 1 FROM podcast_episodes WHERE episode_id = ?");
    row.bind(1, episodeId);
    return row.step();
}

// Subscribing again changes nothing: the existing row keeps its created_at, and the subscription
// list, which is sorted by it, keeps its order.
void subscribe(const Database &db, const std::string &subject, const std::string &showId)
{
    db.prepare("INSERT OR IGNORE INTO podcast_subscriptions (subject, show_id, created_at) VALUES (?, ?, ?)")
        .bind(1, subject)
        .bind(2, showId)
        .bind(3, nowMs())
        .run();
}

// Counts from the moment of the call. The setting is scaled before the cast, so that a fractional
// value is not cut to whole seconds.
Clock::time_point feedDeadline(const AppContext &app)
{
    return Clock::now() + std::chrono::milliseconds(static_cast<long long>(app.options.feedSeconds * 1000));
}

// What fetching and reading one feed gave.
struct FeedOutcome {
    // The HTTP status to answer with when there is no feed; it says nothing once `feed` is set.
    int status = 200;
    std::string error;
    std::string url; // the address the user named (the catalogue's key)
    // Callers decide success by this member, not by the status.
    std::optional<ParsedFeed> feed;
};

bool httpUrl(const std::string &url)
{
    const auto lowerStarts = [&](const char *prefix) {
        const std::size_t n = std::char_traits<char>::length(prefix);
        if (url.size() <= n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        return true;
    };
    return url.size() <= kMaxUrlBytes && (lowerStarts("http://") || lowerStarts("https://"));
}

// Fetches and parses one feed without touching the database, which lets the import call it from
// several threads. Failures come back in the outcome: 400 for an address that is malformed or
// refused, 504 for a timeout, 502 for other fetch errors and 422 when the document is not a feed.
FeedOutcome fetchFeed(const AppContext &app, const OutboundFetcher &fetcher, const std::string &url,
                      Clock::time_point deadline)
{
    FeedOutcome outcome;
    outcome.url = url;
    if (!httpUrl(url)) {
        outcome.status = 400;
        outcome.error = "the feed address must be an http or https URL";
        return outcome;
    }
    FetchRequest request;
    // The earlier limit wins. In an import with 12 seconds left, a feed that could otherwise take
    // 30 seconds gets 12.
    request.deadline = std::min(deadline, feedDeadline(app));
    request.maxBytes = kMaxFeedBytes;
    request.headers = {{"Accept", "application/rss+xml, application/atom+xml, application/xml;q=0.9, */*;q=0.5"}};
    const FetchResult fetched = fetcher.fetch(url, request);
    if (!fetched.ok()) {
        switch (fetched.failure) {
        case FetchFailure::BadUrl:
        case FetchFailure::Refused:
            outcome.status = 400;
            break;
        case FetchFailure::TimedOut:
            outcome.status = 504;
            break;
        default:
            outcome.status = 502;
            break;
        }
        outcome.error = "could not fetch the feed: " + fetched.error;
        return outcome;
    }
    std::string error;
    FeedLimits limits;
    limits.maxBytes = kMaxFeedBytes;
    // The parser gets the address reported by the fetch, while outcome.url stays the one that was
    // asked for.
    outcome.feed = parseFeed(fetched.body, fetched.url, error, limits);
    if (!outcome.feed) {
        outcome.status = 422;
        outcome.error = "not a podcast feed: " + error;
    }
    return outcome;
}

// An address of one of this server's own sample feeds, as a path; empty otherwise.
std::string ownFeedPath(const std::string &url, const std::string &origin)
{
    const std::string prefix = origin + "/podcasts/feeds/";
    // Cuts off the origin and keeps the path, which is the form in which the catalogue stores
    // sample feeds. A shorter or different address fails the comparison and gives an empty text.
    return url.compare(0, prefix.size(), prefix) == 0 ? url.substr(origin.size()) : std::string();
}

// Accepts the empty path that ownFeedPath() gives for foreign addresses, so the two calls can be
// nested without a check in between.
std::optional<std::string> sampleShowFor(const Database &db, const std::string &path)
{
    if (path.empty())
        return std::nullopt;
    auto row = db.prepare("SELECT show_id FROM podcast_shows WHERE feed_url = ?");
    row.bind(1, path);
    if (!row.step())
        return std::nullopt;
    return row.text(0);
}

// Has three results. A missing or null member gives no value, `present` false and `error`
// untouched; a bad one gives no value, `present` true and an error text; a good one gives the
// number with its fraction cut off, so 12.9 becomes 12. `error` is never cleared here, so it must
// be empty on entry.
std::optional<std::int64_t> jsonInteger(const nlohmann::json &body, const char *key, bool &present, std::string &error,
                                        long long max)
{
    present = false;
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    present = true;
    // The range is checked as a double before the cast, because converting something like 1e300 to
    // an integer is undefined.
    if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > static_cast<double>(max)) {
        error = std::string("\"") + key + "\" must be a number from 0 to " + std::to_string(max);
        return std::nullopt;
    }
    return static_cast<std::int64_t>(it->get<double>());
}

// Registers the listings that do not depend on a user. They turn away callers that app.caller()
// rejects but do not require a signed-in user.
void registerCatalogue(HttpServer &server, AppContext &app)
{
    // When this returns false the handlers return without writing anything, so the answer is left
    // to app.caller(), which is given the response. Each handler keeps its own copy of this
    // lambda.
    auto guard = [&app](const httplib::Request &req, httplib::Response &res) { return !app.caller(req, res).rejected; };

    server.Get("/api/podcasts/shows", [&app, guard](const httplib::Request &req, httplib::Response &res) {
        if (!guard(req, res))
            return;
        long long limit = 0;
        long long offset = 0;
        std::string q;
        // The || stops at the first failure, so only one error answer is written.
        if (!paging(req, res, 50, limit, offset) || !readText(req, res, "q", kMaxQueryBytes, q))
            return;
        const std::string origin = app.origin(req);
        // instr() looks for plain text, so "%" and "_" in a search have no special meaning as they
        // would with LIKE. Sorting by show_id after popularity fixes the order of equally popular
        // shows, without which pages could repeat or skip some.
        auto rows = q.empty() ? app.db.prepare(std::string("SELECT ") + kShowColumns +
                                               " FROM podcast_shows ORDER BY popularity DESC, show_id LIMIT ? OFFSET ?")
                              : app.db.prepare(std::string("SELECT ") + kShowColumns +
                                               " FROM podcast_shows WHERE instr(search_fold, ?) > 0 "
                                               "ORDER BY popularity DESC, show_id LIMIT ? OFFSET ?");
        // The search adds a placeholder in front: with it the text, limit and offset are 1, 2 and
        // 3; without it the limit and offset are 1 and 2.
        int index = 1;
        if (!q.empty())
            rows.bind(index++, foldCase(q));
        rows.bind(index, static_cast<std::int64_t>(limit));
        rows.bind(index + 1, static_cast<std::int64_t>(offset));
        OrderedJson list = OrderedJson::array();
        while (rows.step())
            list.push_back(showFromRow(rows, origin));
        sendJson(res, 200, list);
    });

    server.Get(
        R"(/api/podcasts/shows/([^/]+)/episodes)", [&app, guard](const httplib::Request &req, httplib::Response &res) {
            if (!guard(req, res))
                return;
            const std::string showId = req.matches[1];
            long long limit = 0;
            long long offset = 0;
            if (!paging(req, res, 50, limit, offset))
                return;
            // Asked separately so that an unknown show gives 404, while a known show without
            // episodes gives an empty list.
            if (!validId(showId) || !showExists(app.db, showId)) {
                sendError(res, 404, "no such show");
                return;
            }
            const std::string origin = app.origin(req);
            // Newest first, with undated episodes at the end; feed_order settles equal dates and
            // sorts the undated ones.
            auto rows = app.db.prepare(std::string("SELECT ") + kEpisodeColumns +
                                       " FROM podcast_episodes WHERE show_id = ? "
                                       "ORDER BY published_at DESC NULLS LAST, feed_order LIMIT ? OFFSET ?");
            rows.bind(1, showId).bind(2, static_cast<std::int64_t>(limit)).bind(3, static_cast<std::int64_t>(offset));
            OrderedJson list = OrderedJson::array();
            while (rows.step())
                list.push_back(episodeFromRow(rows, origin));
            sendJson(res, 200, list);
        });

    server.Get("/api/podcasts/categories", [&app, guard](const httplib::Request &req, httplib::Response &res) {
        if (!guard(req, res))
            return;
        auto rows = app.db.prepare("SELECT id, name FROM podcast_categories ORDER BY name");
        OrderedJson list = OrderedJson::array();
        while (rows.step())
            list.push_back(OrderedJson{{"id", rows.int64(0)}, {"name", rows.text(1)}});
        sendJson(res, 200, list);
    });

    server.Get("/api/podcasts/trending", [&app, guard](const httplib::Request &req, httplib::Response &res) {
        if (!guard(req, res))
            return;
        std::string error;
        // The fallback also applies to a bad value, but the error check below returns before the
        // limit is used.
        const long long limit = queryInteger(req, "limit", 1, 50, error).value_or(10);
        std::string category;
        if (!error.empty()) {
            sendError(res, 400, error);
            return;
        }
        if (!readText(req, res, "cat", kMaxQueryBytes, category))
            return;
        // Trending: the most followed shows that published in the last 30 days, most followed first.
        const std::int64_t since = nowMs() / 1000 - 30 * 86400;
        // The time is compared in seconds, the unit of last_published_at, unlike the positions
        // table, which holds milliseconds. Shows without a date are NULL there and fail the
        // comparison, so they never trend.
        auto rows =
            category.empty()
                ? app.db.prepare(std::string("SELECT ") + kShowColumns +
                                 " FROM podcast_shows WHERE last_published_at >= ? "
                                 "ORDER BY popularity DESC, show_id LIMIT ?")
                : app.db.prepare(std::string("SELECT ") + kShowColumns +
                                 " FROM podcast_shows WHERE last_published_at >= ? AND instr(categories_fold, ?) > 0 "
                                 "ORDER BY popularity DESC, show_id LIMIT ?");
        int index = 1;
        rows.bind(index++, since);
        // The name is searched for together with its separators: "art" becomes ", art,", which
        // cannot match inside "martial arts". This relies on categories_fold having a comma and a
        // space before each name and a comma after it.
        if (!category.empty())
            rows.bind(index++, foldCase(", " + category + ","));
        rows.bind(index, static_cast<std::int64_t>(limit));
        OrderedJson list = OrderedJson::array();
        const std::string origin = app.origin(req);
        while (rows.step())
            list.push_back(showFromRow(rows, origin));
        sendJson(res, 200, list);
    });

    server.Get("/api/podcasts/discover", [&app, guard](const httplib::Request &req, httplib::Response &res) {
        if (!guard(req, res))
            return;
        std::string error;
        const long long limit = queryInteger(req, "limit", 1, 100, error).value_or(25);
        if (!error.empty()) {
            sendError(res, 400, error);
            return;
        }
        std::string q;
        if (!readText(req, res, "q", kMaxQueryBytes, q))
            return;
        // An empty text would be found in every show, so it is refused here, whereas the show
        // listing takes it to mean no filter.
        if (q.empty()) {
            sendError(res, 400, "\"q\" is required");
            return;
        }
        // The index: every show the server knows, the samples and the feeds users added, matched on title, author,
        // categories or the feed's address.
        auto ranked = app.db.prepare(std::string("SELECT ") + kShowColumns +
                                     " FROM podcast_shows WHERE instr(search_fold, ?1) > 0 OR feed_url = ?2 "
                                     "ORDER BY instr(lower(title), ?1) = 1 DESC, popularity DESC, show_id LIMIT ?3");
        // The numbered placeholders let one bound text serve both the search and the ranking. A
        // title that begins with it comes first: for "news", "News Hour" matches at position 1 and
        // goes ahead of "Daily News", which matches at 7. The feed address is compared with the
        // text as typed, without folding, and must be equal.
        ranked.bind(1, foldCase(q)).bind(2, q).bind(3, static_cast<std::int64_t>(limit));
        OrderedJson list = OrderedJson::array();
        const std::string origin = app.origin(req);
        while (ranked.step())
            list.push_back(showFromRow(ranked, origin));
        sendJson(res, 200, list);
    });
}

// Each route needs a signed-in user, and each query is limited to that user's subject, so nobody
// can see or change the list of another.
void registerSubscriptions(HttpServer &server, AppContext &app)
{
    server.Get("/api/podcasts/subscriptions", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        // The columns follow the order of kShowColumns, as showFromRow() needs, and carry a prefix
        // because show_id exists in both tables. The inner join drops a subscription whose show is
        // no longer stored.
        auto rows = app.db.prepare(
            "SELECT s.show_id, s.feed_url, s.title, s.author, s.description, s.image_url, s.homepage, s.categories, "
            "s.episode_count, s.last_published_at FROM podcast_subscriptions AS p JOIN podcast_shows AS s "
            "ON s.show_id = p.show_id WHERE p.subject = ? ORDER BY p.created_at, s.show_id");
        rows.bind(1, user->subject);
        OrderedJson list = OrderedJson::array();
        const std::string origin = app.origin(req);
        while (rows.step())
            list.push_back(showFromRow(rows, origin));
        sendJson(res, 200, list);
    });

    server.Post("/api/podcasts/subscriptions", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        // jsonObjectBody() and stringMember() are given the response, and the handler returns
        // without writing when they yield nothing, so the error answer is theirs to send.
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto showIdMember = stringMember(*body, "show_id", res, "\"show_id\" must be a string");
        if (!showIdMember)
            return;
        const std::string &showId = *showIdMember;
        if (!validId(showId) || !showExists(app.db, showId)) {
            sendError(res, 404, "no such show");
            return;
        }
        subscribe(app.db, user->subject, showId);
        // The answer is 201 with the show even when the subscription existed already, so a client
        // can repeat the request.
        sendJson(res, 201, showJson(app.db, showId, app.origin(req)));
    });

    server.Delete(
        R"(/api/podcasts/subscriptions/([^/]+))", [&app](const httplib::Request &req, httplib::Response &res) {
            const auto user = app.requireUser(req, res);
            if (!user)
                return;
            const std::string showId = req.matches[1];
            if (!validId(showId)) {
                sendError(res, 404, "no such show");
                return;
            }
            // Whether the show exists is not asked, only whether a row went away. Removing a
            // subscription twice gives 200 both times, with "removed" true and then false.
            auto remove = app.db.prepare("DELETE FROM podcast_subscriptions WHERE subject = ? AND show_id = ?");
            remove.bind(1, user->subject).bind(2, showId).run();
            sendJson(res, 200, OrderedJson{{"removed", remove.changes() > 0}});
        });
}

// Reads six columns by position, so both queries that feed it must select them in the same order.
// Times are stored in milliseconds but isoTime() takes seconds: 1700000000500 is shown as
// 1700000000, and the half second stays in the database.
OrderedJson positionFromRow(const Statement &row)
{
    OrderedJson position;
    position["episode_id"] = row.text(0);
    position["position_seconds"] = row.int64(1);
    position["duration_seconds"] = row.isNull(2) ? OrderedJson(nullptr) : OrderedJson(row.int64(2));
    position["completed"] = row.int64(3) != 0;
    const std::int64_t clientMs = row.int64(4);
    position["client_updated_at"] = isoTime(clientMs / 1000);
    position["updated_at"] = isoTime(row.int64(5) / 1000);
    return position;
}

// Registers what a user's devices share: a position per episode, where the client's time decides
// which report counts, and one now-playing document per user, where the last write counts. Every
// route needs a signed-in user.
void registerPositions(HttpServer &server, AppContext &app)
{
    server.Get(R"(/api/podcasts/episodes/([^/]+)/position)",
               [&app](const httplib::Request &req, httplib::Response &res) {
                   const auto user = app.requireUser(req, res);
                   if (!user)
                       return;
                   const std::string episodeId = req.matches[1];
                   if (!validId(episodeId) || !episodeExists(app.db, episodeId)) {
                       sendError(res, 404, "no such episode");
                       return;
                   }
                   auto row = app.db.prepare("SELECT episode_id, position_seconds, duration_seconds, completed, "
                                             "client_updated_at, updated_at FROM podcast_positions "
                                             "WHERE subject = ? AND episode_id = ?");
                   row.bind(1, user->subject).bind(2, episodeId);
                   if (row.step()) {
                       sendJson(res, 200, positionFromRow(row));
                       return;
                   }
                   // Never played: the start, not an error.
                   sendJson(res, 200,
                            OrderedJson{{"episode_id", episodeId},
                                        {"position_seconds", 0},
                                        {"duration_seconds", nullptr},
                                        {"completed", false}});
               });

    server.Put(
        R"(/api/podcasts/episodes/([^/]+)/position)", [&app](const httplib::Request &req, httplib::Response &res) {
            const auto user = app.requireUser(req, res);
            if (!user)
                return;
            const std::string episodeId = req.matches[1];
            if (!validId(episodeId) || !episodeExists(app.db, episodeId)) {
                sendError(res, 404, "no such episode");
                return;
            }
            const auto body = jsonObjectBody(req, res);
            if (!body)
                return;
            std::string error;
            bool present = false;
            // The upper limit is 100 days in seconds, 8640000.
            const auto position = jsonInteger(*body, "position_seconds", present, error, 100LL * 86400);
            // `present` is needed because a missing member sets no error. Past this check
            // `position` holds a value, which the binding below relies on.
            if (!error.empty() || !present) {
                sendError(res, 400, error.empty() ? "\"position_seconds\" is required" : error);
                return;
            }
            bool hasDuration = false;
            // `error` can be reused because it is known to be empty here. The duration is
            // optional, so `hasDuration` is not looked at.
            const auto duration = jsonInteger(*body, "duration_seconds", hasDuration, error, 100LL * 86400);
            if (!error.empty()) {
                sendError(res, 400, error);
                return;
            }
            const auto completedIt = body->find("completed");
            if (completedIt != body->end() && !completedIt->is_null() && !completedIt->is_boolean()) {
                sendError(res, 400, "\"completed\" must be true or false");
                return;
            }
            // A missing or null "completed" counts as false; other types were refused just above.
            const bool completed = completedIt != body->end() && completedIt->is_boolean() && completedIt->get<bool>();
            const auto stampIt = body->find("client_updated_at");
            if (stampIt == body->end() || !stampIt->is_string()) {
                sendError(res, 400, "\"client_updated_at\" must be an ISO 8601 time");
                return;
            }
            // Milliseconds count: two reports in the same second must still be ordered.
            const std::string stampText = stampIt->get<std::string>();
            const auto stamp = parseIsoTime(stampText);
            if (!stamp) {
                sendError(res, 400, "\"client_updated_at\" must be an ISO 8601 time");
                return;
            }
            // The fraction is added separately, from the text after the dot, because the parsed
            // time is used as whole seconds.
            std::int64_t clientMs = *stamp * 1000;
            if (const auto dot = stampText.find('.'); dot != std::string::npos) {
                std::string digits;
                for (std::size_t i = dot + 1;
                     i < stampText.size() && std::isdigit(static_cast<unsigned char>(stampText[i])); ++i)
                    digits += stampText[i];
                // Padding and cutting give exactly three digits: ".25" becomes "250", ".123456"
                // becomes "123", and a dot without digits becomes "000". Without the padding ".25"
                // would count as 25 milliseconds.
                digits = (digits + "000").substr(0, 3);
                clientMs += std::stoll(digits);
            }
            // A report older than the stored one (a device that was offline) never overwrites it.
            auto upsert = app.db.prepare(
                "INSERT INTO podcast_positions (subject, episode_id, position_seconds, duration_seconds, completed, "
                "client_updated_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT (subject, episode_id) DO UPDATE SET position_seconds = excluded.position_seconds, "
                "duration_seconds = excluded.duration_seconds, completed = excluded.completed, "
                "client_updated_at = excluded.client_updated_at, updated_at = excluded.updated_at "
                "WHERE excluded.client_updated_at >= podcast_positions.client_updated_at");
            upsert.bind(1, user->subject).bind(2, episodeId).bind(3, *position);
            // A report without a duration stores NULL, and on an update this also replaces a
            // duration saved earlier.
            if (duration)
                upsert.bind(4, *duration);
            else
                upsert.bindNull(4);
            upsert.bind(5, completed ? 1 : 0).bind(6, clientMs).bind(7, nowMs()).run();
            // When the stored report is newer, the update's WHERE clause fails and no row changes,
            // so "applied" is false with status 200. An equal time passes, so a client that
            // repeats the same report gets true again.
            const bool applied = upsert.changes() > 0;
            sendJson(res, 200, OrderedJson{{"applied", applied}});
        });

    server.Get(R"(/api/podcasts/shows/([^/]+)/progress)", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const std::string showId = req.matches[1];
        if (!validId(showId) || !showExists(app.db, showId)) {
            sendError(res, 404, "no such show");
            return;
        }
        // The join picks out the positions that belong to this show, since the positions table is
        // only asked for user and episode. The position saved last comes at the end, and episodes
        // never played are absent.
        auto rows = app.db.prepare(
            "SELECT p.episode_id, p.position_seconds, p.duration_seconds, p.completed, p.client_updated_at, "
            "p.updated_at FROM podcast_positions AS p JOIN podcast_episodes AS e ON e.episode_id = p.episode_id "
            "WHERE p.subject = ? AND e.show_id = ? ORDER BY p.updated_at");
        rows.bind(1, user->subject).bind(2, showId);
        OrderedJson list = OrderedJson::array();
        while (rows.step())
            list.push_back(positionFromRow(rows));
        sendJson(res, 200, list);
    });

    server.Get("/api/podcasts/now-playing", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        auto row = app.db.prepare("SELECT document FROM podcast_now_playing WHERE subject = ?");
        row.bind(1, user->subject);
        // Nothing stored gives an empty object, not an error.
        if (!row.step()) {
            sendJson(res, 200, OrderedJson::object());
            return;
        }
        // The document was stored as finished JSON text, so it is sent as it is, without parsing.
        res.status = 200;
        res.set_content(row.text(0), "application/json");
    });

    server.Put("/api/podcasts/now-playing", [&app](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto item = body->find("item");
        // The order of these checks matters: operator[] on a constant JSON object is undefined for
        // a missing key, so contains() must come first.
        if (item == body->end() || !item->is_object() || !item->contains("type") || !(*item)["type"].is_string()) {
            sendError(res, 400, "\"item\" must be an object with a \"type\" text");
            return;
        }
        std::string error;
        bool present = false;
        // The position is optional here: a missing one passes and is stored as 0, while a bad one
        // gives 400.
        const auto position = jsonInteger(*body, "position_seconds", present, error, 100LL * 86400);
        if (!error.empty()) {
            sendError(res, 400, error);
            return;
        }
        const auto playing = body->find("is_playing");
        if (playing == body->end() || !playing->is_boolean()) {
            sendError(res, 400, "\"is_playing\" must be true or false");
            return;
        }
        // Both members must be texts, but only the device id must not be empty. The type is tested
        // before get<std::string>(), which throws on other types. The limit counts bytes, so fewer
        // than 200 characters may fit outside ASCII.
        for (const char *key : {"device_id", "device_name"}) {
            const auto it = body->find(key);
            if (it == body->end() || !it->is_string() || it->get<std::string>().size() > 200 ||
                (std::string(key) == "device_id" && it->get<std::string>().empty())) {
                sendError(res, 400,
                          std::string("\"") + key + "\" must be a text of at most 200 bytes" +
                              (std::string(key) == "device_id" ? ", not empty" : ""));
                return;
            }
        }
        // Built member by member, so other top-level members of the request are dropped, while
        // "item" is kept whole. The time is the server's own, not the client's.
        OrderedJson document;
        document["item"] = *item;
        document["position_seconds"] = position.value_or(0);
        document["is_playing"] = playing->get<bool>();
        document["device_id"] = (*body)["device_id"];
        document["device_name"] = (*body)["device_name"];
        document["updated_at"] = isoTime(nowMs() / 1000);
        // There is one row per user, and a later request replaces it without comparing times,
        // unlike the positions. The replace handler turns invalid UTF-8 into the replacement
        // character, where the default would throw.
        app.db
            .prepare("INSERT INTO podcast_now_playing (subject, document) VALUES (?, ?) "
                     "ON CONFLICT (subject) DO UPDATE SET document = excluded.document")
            .bind(1, user->subject)
            .bind(2, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            .run();
        sendJson(res, 200, document);
    });
}

// Registers the routes that may open connections to other servers. Each first checks whether the
// address is the server's own and then answers from the database or the media files.
void registerFeeds(HttpServer &server, AppContext &app, const OutboundFetcher &fetcher, PodcastMedia &media)
{
    server.Get("/api/podcasts/preview", [&app, &fetcher](const httplib::Request &req, httplib::Response &res) {
        if (app.caller(req, res).rejected)
            return;
        std::string url;
        if (!readText(req, res, "feed_url", kMaxUrlBytes, url))
            return;
        if (url.empty()) {
            sendError(res, 400, "\"feed_url\" is required");
            return;
        }
        const std::string origin = app.origin(req);
        // The server's own sample feeds are answered from the catalogue.
        if (const auto sample = sampleShowFor(app.db, ownFeedPath(url, origin))) {
            // Uses the same limit of 200 episodes as the preview of a fetched feed below.
            auto rows = app.db.prepare(std::string("SELECT ") + kEpisodeColumns +
                                       " FROM podcast_episodes WHERE show_id = ? "
                                       "ORDER BY published_at DESC NULLS LAST, feed_order LIMIT 200");
            rows.bind(1, *sample);
            OrderedJson episodes = OrderedJson::array();
            while (rows.step())
                episodes.push_back(episodeFromRow(rows, origin));
            sendJson(res, 200, OrderedJson{{"show", showJson(app.db, *sample, origin)}, {"episodes", episodes}});
            return;
        }
        const FeedOutcome outcome = fetchFeed(app, fetcher, url, feedDeadline(app));
        if (!outcome.feed) {
            sendError(res, outcome.status, outcome.error);
            return;
        }
        // The id comes from the address alone. A preview stores nothing, so the show need not
        // exist in the database.
        const std::string showId = showIdForFeed(url);
        const FeedShow &s = outcome.feed->show;
        OrderedJson show;
        show["show_id"] = showId;
        show["feed_url"] = url;
        show["title"] = s.title;
        show["author"] = s.author;
        show["description"] = s.description;
        show["image_url"] = s.imageUrl;
        show["homepage"] = s.homepage;
        show["categories"] = s.categories;
        // Counts the whole feed although the list below stops at 200: a feed of 350 episodes
        // reports 350 and lists 200.
        show["episode_count"] = outcome.feed->episodes.size();
        // Looks through all episodes, because a feed need not put the newest first. Undated ones
        // are passed over, and if no episode has a date the result stays empty and is sent as
        // null.
        std::optional<std::int64_t> newest;
        for (const auto &e : outcome.feed->episodes)
            if (e.publishedAt && (!newest || *e.publishedAt > *newest))
                newest = e.publishedAt;
        show["last_published_at"] = newest ? OrderedJson(isoTime(*newest)) : OrderedJson(nullptr);
        OrderedJson episodes = OrderedJson::array();
        for (const auto &e : outcome.feed->episodes) {
            if (episodes.size() >= 200)
                break;
            episodes.push_back(episodeFromFeed(showId, e));
        }
        sendJson(res, 200, OrderedJson{{"show", show}, {"episodes", episodes}});
    });

    // Adds a feed by its address and subscribes the user to it. Nothing is written until the feed
    // has been fetched and parsed, so a failure leaves the database as it was.
    server.Post("/api/podcasts/feeds", [&app, &fetcher](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
        if (!user)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        const auto feedUrl = stringMember(*body, "feed_url", res, "\"feed_url\" must be a string");
        if (!feedUrl)
            return;
        std::string source = "user";
        // A missing or null "source" means "user"; other values than the two allowed texts are
        // refused. The type test comes first because get<std::string>() throws on a non-text.
        if (const auto it = body->find("source"); it != body->end() && !it->is_null()) {
            if (!it->is_string() || (it->get<std::string>() != "user" && it->get<std::string>() != "index")) {
                sendError(res, 400, "\"source\" must be \"user\" or \"index\"");
                return;
            }
            source = it->get<std::string>();
        }
        // The address comes from the body rather than the query, so it does not pass through
        // readText() and is trimmed here. White space alone becomes empty, which fetchFeed()
        // answers with 400.
        std::string url = *feedUrl;
        const auto first = url.find_first_not_of(" \t\r\n");
        url =
            first == std::string::npos ? std::string() : url.substr(first, url.find_last_not_of(" \t\r\n") - first + 1);
        const std::string origin = app.origin(req);
        // A sample show is already stored, so subscribing is all that is needed; "source" plays no
        // part and the status is 200.
        if (const auto sample = sampleShowFor(app.db, ownFeedPath(url, origin))) {
            subscribe(app.db, user->subject, *sample);
            sendJson(res, 200, showJson(app.db, *sample, origin));
            return;
        }
        const FeedOutcome outcome = fetchFeed(app, fetcher, url, feedDeadline(app));
        if (!outcome.feed) {
            sendError(res, outcome.status, outcome.error);
            return;
        }
        // Must be asked before storeFeed() adds the show, or a new feed could not be told from a
        // known one and 201 would never be sent.
        const bool existed = showExists(app.db, showIdForFeed(url));
        const std::string showId = storeFeed(app.db, url, *outcome.feed, source);
        subscribe(app.db, user->subject, showId);
        sendJson(res, existed ? 200 : 201, showJson(app.db, showId, origin));
    });

    // Imports a subscription list in two stages: worker threads fetch and parse the feeds into
    // `outcomes`, then this thread stores them and subscribes the user in the order of the
    // document. The request waits for both stages before it is answered.
    server.Post("/api/podcasts/import-opml", [&app, &fetcher](const httplib::Request &req, httplib::Response &res) {
        const auto user = app.requireUser(req, res);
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
        // Checked before a thread is started or an address fetched, so a list that is too long has
        // no effect at all.
        if (entries->size() > kMaxOpmlFeeds) {
            sendError(res, 400, "the OPML document lists more than " + std::to_string(kMaxOpmlFeeds) + " feeds");
            return;
        }
        const auto started = Clock::now();
        const auto deadline = started + kImportTimeLimit;
        const std::string origin = app.origin(req);
        // Sized in full beforehand, so each worker writes to its own slot and no lock is needed.
        // It must not grow while workers run, since that would move the slots.
        std::vector<FeedOutcome> outcomes(entries->size());
        std::atomic<std::size_t> next{0};
        // A bounded number of fetches at once; the database is written afterwards, on this thread.
        auto worker = [&] {
            // The atomic counter hands each index to one worker only, and a slow feed holds up
            // just the worker that has it. With 3 entries the indexes 0, 1 and 2 are worked on,
            // and a worker that draws 3 or more ends.
            for (std::size_t i = next++; i < entries->size(); i = next++) {
                const std::string &url = (*entries)[i].feedUrl;
                // Sample feeds need no fetch. Their slot stays without a feed, and the storing
                // loop looks them up again.
                if (sampleShowFor(app.db, ownFeedPath(url, origin))) {
                    outcomes[i].url = url;
                    continue;
                }
                outcomes[i] = fetchFeed(app, fetcher, url, deadline);
            }
            // The sample lookup above uses the database on this worker's thread, so the thread
            // closes its side before it ends.
            app.db.closeThisThread();
        };
        std::vector<std::thread> workers;
        // No more threads than feeds: 2 entries start 2 threads. An empty list starts none and is
        // answered with zero counts.
        const std::size_t count = std::min<std::size_t>(kOpmlParallel, entries->size());
        for (std::size_t i = 0; i < count; ++i)
            workers.emplace_back(worker);
        // Joining makes the outcomes complete and readable here. It must also happen before the
        // handler returns, because the workers refer to its local variables.
        for (auto &w : workers)
            w.join();
        int added = 0;
        int failed = 0;
        OrderedJson failures = OrderedJson::array();
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const std::string &url = (*entries)[i].feedUrl;
            // Has to come before the test for a feed: a sample's outcome has none and would be
            // counted as failed.
            if (const auto sample = sampleShowFor(app.db, ownFeedPath(url, origin))) {
                subscribe(app.db, user->subject, *sample);
                ++added;
                continue;
            }
            // A feed that failed is reported with its reason and the rest go on, so the answer is
            // 200 even if every feed failed.
            if (!outcomes[i].feed) {
                ++failed;
                failures.push_back(OrderedJson{{"feed_url", url}, {"error", outcomes[i].error}});
                continue;
            }
            const std::string showId = storeFeed(app.db, url, *outcomes[i].feed, "user");
            subscribe(app.db, user->subject, showId);
            // Counts feeds handled with success, including those the user was subscribed to
            // before.
            ++added;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        logLine("opml import: " + std::to_string(added) + " added, " + std::to_string(failed) + " failed in " +
                std::to_string(ms) + " ms");
        sendJson(res, 200, OrderedJson{{"added", added}, {"failed", failed}, {"failures", failures}});
    });

    // Gets a transcript on the client's behalf, either from the server's own media files or from
    // the address given. Own files are recognised by the origin of this request, so the same file
    // named through another host name goes the way of a fetch.
    server.Get("/api/podcasts/transcript",
               [&app, &fetcher, &media](const httplib::Request &req, httplib::Response &res) {
                   if (app.caller(req, res).rejected)
                       return;
                   std::string url;
                   if (!readText(req, res, "url", kMaxUrlBytes, url))
                       return;
                   if (!httpUrl(url)) {
                       sendError(res, 400, "\"url\" must be an http or https URL");
                       return;
                   }
                   // The sample shows' transcripts are this server's own files: read, not fetched (a server may not
                   // fetch itself unless told to).
                   const std::string own = app.origin(req) + "/podcasts/media/";
                   if (url.compare(0, own.size(), own) == 0) {
                       bool unknown = false;
                       std::string error;
                       const std::string name = url.substr(own.size());
                       const auto path = media.file(name, unknown, error);
                       const auto data = path ? readFile(*path) : std::nullopt;
                       if (!data) {
                           // 404 says that there is no such name; 503 covers a known one that
                           // could not be provided or read.
                           sendError(res, unknown ? 404 : 503, "no such transcript");
                           return;
                       }
                       res.set_content(*data, PodcastMedia::contentType(name));
                       return;
                   }
                   FetchRequest request;
                   // A fixed ten seconds, independent of the limit set for feeds.
                   request.deadline = Clock::now() + std::chrono::seconds(10);
                   request.maxBytes = kMaxTranscriptBytes;
                   const FetchResult fetched = fetcher.fetch(url, request);
                   if (!fetched.ok()) {
                       sendError(res, fetched.failure == FetchFailure::TimedOut ? 504 : 502,
                                 "could not fetch the transcript: " + fetched.error);
                       return;
                   }
                   std::string type = fetched.header("Content-Type");
                   if (type.empty())
                       type = "text/plain; charset=utf-8";
                   res.status = 200;
                   res.set_content(fetched.body, type);
               });
}

// A spoken episode's length is known once its audio exists (the end of its last cue): the listing then shows it.
void noteSpokenDuration(const Database &db, PodcastMedia &media, const std::string &name)
{
    // Only "<episode>.mp3" goes further: "ep1.mp3" leads to episode "ep1" and to the cues in
    // "ep1.json". The test tone belongs to no episode. Every early return here is silent, because
    // a missing length must not stop the audio from being served.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot, std::string::npos, ".mp3") != 0 || name == "tone.mp3")
        return;
    const std::string episodeId = name.substr(0, dot);
    bool unknown = false;
    std::string error;
    const auto path = media.file(episodeId + ".json", unknown, error);
    const auto text = path ? readFile(*path) : std::nullopt;
    if (!text)
        return;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    // The order matters: each test makes the next access valid, and back() on an empty array would
    // be undefined.
    if (!json.is_object() || !json.contains("segments") || !json["segments"].is_array() || json["segments"].empty())
        return;
    const auto &last = json["segments"].back();
    if (!last.contains("endTime") || !last["endTime"].is_number())
        return;
    // Fills in a missing length only, so one already stored is kept and later downloads change
    // nothing. Adding 0.5 before the cast rounds to the nearest second: 61.6 gives 62 and 61.4
    // gives 61.
    db.prepare("UPDATE podcast_episodes SET duration_seconds = ? WHERE episode_id = ? AND duration_seconds IS NULL")
        .bind(1, static_cast<std::int64_t>(last["endTime"].get<double>() + 0.5))
        .bind(2, episodeId)
        .run();
}

// Registers the sample shows' feeds and media files, which are answered without a sign-in. The
// patterns admit a single path segment from a small set of characters, so no slash can get into a
// name.
void registerMedia(HttpServer &server, AppContext &app, PodcastMedia &media)
{
    server.Get(R"(/podcasts/feeds/([A-Za-z0-9_.-]+)\.xml)",
               [&app](const httplib::Request &req, httplib::Response &res) {
                   // The group leaves out the extension, so the path is put together again; it
                   // must equal the stored feed_url exactly to be found.
                   const std::string path = "/podcasts/feeds/" + std::string(req.matches[1]) + ".xml";
                   const auto showId = sampleShowFor(app.db, path);
                   // The feed is made afresh for each request, with the origin under which this
                   // client reached the server.
                   const auto xml = showId ? sampleFeedXml(app.db, *showId, app.origin(req)) : std::nullopt;
                   if (!xml) {
                       sendError(res, 404, "no such feed");
                       return;
                   }
                   res.set_content(*xml, "application/rss+xml; charset=utf-8");
               });

    server.Get(R"(/podcasts/media/([A-Za-z0-9_-]+\.[a-z0-9]+))",
               [&app, &media](const httplib::Request &req, httplib::Response &res) {
                   const std::string name = req.matches[1];
                   bool unknown = false;
                   std::string error;
                   const auto path = media.file(name, unknown, error);
                   if (!path) {
                       sendError(res, unknown ? 404 : 503, error);
                       return;
                   }
                   // Comes after media.file() has succeeded, as the length can only be known once
                   // the audio exists.
                   noteSpokenDuration(app.db, media, name);
                   // The whole file is held in memory for the answer and moved into it, which
                   // spares a second copy.
                   auto data = readFile(*path);
                   if (!data) {
                       sendError(res, 503, "the media file cannot be read");
                       return;
                   }
                   // httplib answers Range requests (206 with Content-Range) from a body set here.
                   res.set_header("Accept-Ranges", "bytes");
                   res.set_header("Cache-Control", "max-age=86400");
                   res.set_content(std::move(*data), PodcastMedia::contentType(name));
               });
}

} // namespace

// To be called while the server is being set up. No two patterns of the same method overlap, so
// the order of these calls does not decide which handler answers.
void registerPodcastRoutes(HttpServer &server, AppContext &app, const OutboundFetcher &fetcher, PodcastMedia &media)
{
    registerCatalogue(server, app);
    registerSubscriptions(server, app);
    registerPositions(server, app);
    registerFeeds(server, app, fetcher, media);
    registerMedia(server, app, media);
}
