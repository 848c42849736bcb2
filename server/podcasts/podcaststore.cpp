/*
 * Keeps the podcast catalogue and each listener's subscriptions and positions in SQL tables, and
 * turns rows into JSON for the API. Feed content enters through storeFeed, which derives the ids,
 * the folded search text and the episode count that the reading methods rely on. Those methods
 * share the row converters at the top, which read columns by position, so a column list and its
 * converter must change together. Paths stored with a leading slash gain the server's origin only
 * on the way out.
 */
#include "server/podcasts/podcaststore.h"

#include "server/core/clock.h"
#include "server/core/crypto.h"
#include "server/core/database.h"
#include "server/core/isotime.h"
#include "server/core/text.h"

#include <set>

namespace {

// showFromRow reads these by index, so the order is fixed. subscriptions() repeats the same list
// with a table prefix and has to follow any change made here.
const char *const kShowColumns = "show_id, feed_url, title, author, description, image_url, homepage, categories, "
                                 "episode_count, last_published_at";
// Read by index in episodeFromRow; transcripts is column 7 and published_at column 8.
const char *const kEpisodeColumns =
    "episode_id, show_id, title, audio_url, description, duration_seconds, image_url, transcripts, published_at";

// The show columns begin at index first, which lets a query select other columns ahead of them.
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
    // An unknown date stays in the object as JSON null, so the key is present for each show.
    show["last_published_at"] =
        row.isNull(first + 9) ? OrderedJson(nullptr) : OrderedJson(isoTime(row.int64(first + 9)));
    return show;
}

// Reads back what transcriptsJson wrote. Parsing runs with exceptions off, so malformed text gives
// a value that is not an array, and the result is an empty list.
OrderedJson transcriptList(const std::string &stored, const std::string &origin)
{
    OrderedJson list = OrderedJson::array();
    const auto parsed = nlohmann::json::parse(stored, nullptr, false);
    if (!parsed.is_array())
        return list;
    for (const auto &t : parsed) {
        OrderedJson ref;
        ref["url"] = absoluteFor(t.value("url", ""), origin);
        // An empty type or language is left out of the object, not sent as an empty string.
        if (!t.value("type", "").empty())
            ref["type"] = t.value("type", "");
        if (!t.value("language", "").empty())
            ref["language"] = t.value("language", "");
        list.push_back(ref);
    }
    return list;
}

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
    // Unlike the duration and date, which become null, the transcripts key is absent when an
    // episode has none.
    const OrderedJson transcripts = transcriptList(row.text(7), origin);
    if (!transcripts.empty())
        episode["transcripts"] = transcripts;
    episode["published_at"] = row.isNull(8) ? OrderedJson(nullptr) : OrderedJson(isoTime(row.int64(8)));
    return episode;
}

// Expects the column order that position() and progress() both select: episode, position,
// duration, completed, client time, server time.
OrderedJson positionFromRow(const Statement &row)
{
    OrderedJson position;
    position["episode_id"] = row.text(0);
    position["position_seconds"] = row.int64(1);
    position["duration_seconds"] = row.isNull(2) ? OrderedJson(nullptr) : OrderedJson(row.int64(2));
    position["completed"] = row.int64(3) != 0;
    // Both times are stored in milliseconds but isoTime is given seconds, so the fraction is
    // dropped: 1700000000999 becomes 1700000000.
    const std::int64_t clientMs = row.int64(4);
    position["client_updated_at"] = isoTime(clientMs / 1000);
    position["updated_at"] = isoTime(row.int64(5) / 1000);
    return position;
}

// Splits a list joined by comma and space, and adds names not yet known. With "Arts, Tech" the
// first pass finds the separator at 4 and takes "Arts"; the next starts at 6, finds none, and
// takes the rest up to 10. Names already present are ignored through the UNIQUE constraint and
// keep their id.
void upsertCategories(const Database &db, const std::string &categories)
{
    auto insert = db.prepare("INSERT OR IGNORE INTO podcast_categories (name) VALUES (?)");
    std::size_t start = 0;
    while (start < categories.size()) {
        auto end = categories.find(", ", start);
        if (end == std::string::npos)
            end = categories.size();
        const std::string name = categories.substr(start, end - start);
        // Empty names and names over 100 bytes are skipped here only; the show row still holds the
        // full category text.
        if (!name.empty() && name.size() <= 100)
            insert.bind(1, name).run();
        // Steps over the two separator characters. After the last name this lands past the end,
        // which ends the loop.
        start = end + 2;
    }
}

std::string transcriptsJson(const std::vector<FeedTranscript> &transcripts)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto &t : transcripts)
        list.push_back({{"url", t.url}, {"type", t.type}, {"language", t.language}});
    // With the replace handler, invalid UTF-8 from a feed turns into replacement characters; the
    // default handler would throw and abort storing the whole feed.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

OrderedJson showList(Statement &rows, const std::string &origin)
{
    OrderedJson list = OrderedJson::array();
    while (rows.step())
        list.push_back(showFromRow(rows, origin));
    return list;
}

OrderedJson episodeList(Statement &rows, const std::string &origin)
{
    OrderedJson list = OrderedJson::array();
    while (rows.step())
        list.push_back(episodeFromRow(rows, origin));
    return list;
}

} // namespace

// The id depends on the URL text alone, so storing the same feed again finds the same row, while
// any difference in spelling makes another show. Sixteen hex digits keep 64 bits of the hash.
std::string showIdForFeed(const std::string &feedUrl)
{
    return crypto::sha256Hex(feedUrl).substr(0, 16);
}

// Hashing the show id along with the guid keeps equal guids of two shows apart. Changing this
// formula would detach stored positions from their episodes, since they refer to episodes by this
// id.
std::string episodeIdFor(const std::string &showId, const std::string &guid)
{
    return crypto::sha256Hex(showId + "\n" + guid).substr(0, 20);
}

// Wraps the text in separators so that a whole name can be found by substring search. Before
// folding, "Arts, Tech" becomes ", Arts, Tech," and a search for "Tech" becomes ", Tech,", which
// matches it but not ", Technology,". Stored values and search terms must both pass through here.
std::string categoriesFold(const std::string &categories)
{
    return foldCase(", " + categories + ",");
}

// Only text starting with a slash gets the origin in front; full URLs and empty strings come back
// unchanged.
std::string absoluteFor(const std::string &stored, const std::string &origin)
{
    return !stored.empty() && stored[0] == '/' ? origin + stored : stored;
}

OrderedJson PodcastStore::shows(const std::string &query, std::int64_t limit, std::int64_t offset,
                                const std::string &origin) const
{
    // The search uses instr, so percent signs and underscores in a query are ordinary characters,
    // as they would not be with LIKE. Ordering by show_id after popularity gives ties a fixed
    // order, which paging by offset needs.
    auto rows = query.empty() ? m_db.prepare(std::string("SELECT ") + kShowColumns +
                                             " FROM podcast_shows ORDER BY popularity DESC, show_id LIMIT ? OFFSET ?")
                              : m_db.prepare(std::string("SELECT ") + kShowColumns +
                                             " FROM podcast_shows WHERE instr(search_fold, ?) > 0 "
                                             "ORDER BY popularity DESC, show_id LIMIT ? OFFSET ?");
    // The search term, when there is one, takes the first placeholder and moves limit and offset
    // along by one.
    int index = 1;
    if (!query.empty())
        rows.bind(index++, foldCase(query));
    rows.bind(index, limit);
    rows.bind(index + 1, offset);
    return showList(rows, origin);
}

// Gives JSON null when there is no such show.
OrderedJson PodcastStore::show(const std::string &showId, const std::string &origin) const
{
    auto row = m_db.prepare(std::string("SELECT ") + kShowColumns + " FROM podcast_shows WHERE show_id = ?");
    row.bind(1, showId);
    return row.firstRow([&origin](const Statement &found) { return showFromRow(found, origin); }).value_or(nullptr);
}

bool PodcastStore::showExists(const std::string &showId) const
{
    auto row = m_db.prepare("SELECT 1 FROM podcast_shows WHERE show_id = ?");
    row.bind(1, showId);
    return row.step();
}

bool PodcastStore::episodeExists(const std::string &episodeId) const
{
    auto row = m_db.prepare("SELECT 1 FROM podcast_episodes WHERE episode_id = ?");
    row.bind(1, episodeId);
    return row.step();
}

OrderedJson PodcastStore::episodes(const std::string &showId, std::int64_t limit, std::int64_t offset,
                                   const std::string &origin) const
{
    // Newest first, with undated episodes at the end; feed_order settles equal dates and orders
    // the undated ones.
    auto rows = m_db.prepare(std::string("SELECT ") + kEpisodeColumns +
                             " FROM podcast_episodes WHERE show_id = ? "
                             "ORDER BY published_at DESC NULLS LAST, feed_order LIMIT ? OFFSET ?");
    rows.bind(1, showId).bind(2, limit).bind(3, offset);
    return episodeList(rows, origin);
}

OrderedJson PodcastStore::categories() const
{
    auto rows = m_db.prepare("SELECT id, name FROM podcast_categories ORDER BY name");
    OrderedJson list = OrderedJson::array();
    while (rows.step())
        list.push_back(OrderedJson{{"id", rows.int64(0)}, {"name", rows.text(1)}});
    return list;
}

OrderedJson PodcastStore::trending(const std::string &category, std::int64_t limit, const std::string &origin) const
{
    // Thirty days back, 2592000 seconds. Shows without a publication date drop out too, because
    // comparing NULL with this bound is never true.
    const std::int64_t since = m_clock.nowSeconds() - 30 * 86400;
    auto rows = category.empty()
                    ? m_db.prepare(std::string("SELECT ") + kShowColumns +
                                   " FROM podcast_shows WHERE last_published_at >= ? "
                                   "ORDER BY popularity DESC, show_id LIMIT ?")
                    : m_db.prepare(std::string("SELECT ") + kShowColumns +
                                   " FROM podcast_shows WHERE last_published_at >= ? AND instr(categories_fold, ?) > 0 "
                                   "ORDER BY popularity DESC, show_id LIMIT ?");
    int index = 1;
    rows.bind(index++, since);
    // Folded with the same wrapping as the stored column, so only a complete category name
    // matches.
    if (!category.empty())
        rows.bind(index++, categoriesFold(category));
    rows.bind(index, limit);
    return showList(rows, origin);
}

OrderedJson PodcastStore::discover(const std::string &query, std::int64_t limit, const std::string &origin) const
{
    // Numbered placeholders let the folded query serve both the filter and the ranking. The
    // comparison with 1 yields 1 for titles that begin with the query, and sorting it descending
    // puts those ahead of more popular shows that match elsewhere. The feed URL is compared with
    // the query unfolded and must match exactly.
    auto ranked = m_db.prepare(std::string("SELECT ") + kShowColumns +
                               " FROM podcast_shows WHERE instr(search_fold, ?1) > 0 OR feed_url = ?2 "
                               "ORDER BY instr(lower(title), ?1) = 1 DESC, popularity DESC, show_id LIMIT ?3");
    ranked.bind(1, foldCase(query)).bind(2, query).bind(3, limit);
    return showList(ranked, origin);
}

std::optional<std::string> PodcastStore::sampleShowFor(const std::string &feedPath) const
{
    if (feedPath.empty())
        return std::nullopt;
    // The path is compared with feed_url as stored, so it must come without an origin.
    auto row = m_db.prepare("SELECT show_id FROM podcast_shows WHERE feed_url = ?");
    row.bind(1, feedPath);
    return row.firstRow([](const Statement &found) { return found.text(0); });
}

// Subscribing twice is harmless: the existing row wins and keeps its created_at, and with it the
// show's place in subscriptions().
void PodcastStore::subscribe(const std::string &subject, const std::string &showId) const
{
    m_db.prepare("INSERT OR IGNORE INTO podcast_subscriptions (subject, show_id, created_at) VALUES (?, ?, ?)")
        .bind(1, subject)
        .bind(2, showId)
        .bind(3, m_clock.nowMs())
        .run();
}

// Returns false when there was no subscription to remove.
bool PodcastStore::unsubscribe(const std::string &subject, const std::string &showId) const
{
    auto remove = m_db.prepare("DELETE FROM podcast_subscriptions WHERE subject = ? AND show_id = ?");
    remove.bind(1, subject).bind(2, showId).run();
    return remove.changes() > 0;
}

OrderedJson PodcastStore::subscriptions(const std::string &subject, const std::string &origin) const
{
    // Columns carry a prefix because show_id exists in both tables; their order is that of
    // kShowColumns. The inner join leaves out subscriptions whose show is not stored, and the
    // oldest subscription comes first.
    auto rows = m_db.prepare(
        "SELECT s.show_id, s.feed_url, s.title, s.author, s.description, s.image_url, s.homepage, s.categories, "
        "s.episode_count, s.last_published_at FROM podcast_subscriptions AS p JOIN podcast_shows AS s "
        "ON s.show_id = p.show_id WHERE p.subject = ? ORDER BY p.created_at, s.show_id");
    rows.bind(1, subject);
    return showList(rows, origin);
}

// Empty when this listener has no saved position for the episode.
std::optional<OrderedJson> PodcastStore::position(const std::string &subject, const std::string &episodeId) const
{
    auto row = m_db.prepare("SELECT episode_id, position_seconds, duration_seconds, completed, client_updated_at, "
                            "updated_at FROM podcast_positions WHERE subject = ? AND episode_id = ?");
    row.bind(1, subject).bind(2, episodeId);
    return row.firstRow(positionFromRow);
}

bool PodcastStore::savePosition(const std::string &subject, const std::string &episodeId,
                                const Position &position) const
{
    // The latest client time wins, whatever order the updates arrive in. With 5000 stored, an
    // update stamped 4000 changes no row and the method returns false, while one stamped 5000 or
    // later replaces it and returns true. A first position is inserted without this check.
    auto upsert = m_db.prepare(
        "INSERT INTO podcast_positions (subject, episode_id, position_seconds, duration_seconds, completed, "
        "client_updated_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (subject, episode_id) DO UPDATE SET position_seconds = excluded.position_seconds, "
        "duration_seconds = excluded.duration_seconds, completed = excluded.completed, "
        "client_updated_at = excluded.client_updated_at, updated_at = excluded.updated_at "
        "WHERE excluded.client_updated_at >= podcast_positions.client_updated_at");
    upsert.bind(1, subject).bind(2, episodeId).bind(3, position.positionSeconds);
    if (position.durationSeconds)
        upsert.bind(4, *position.durationSeconds);
    else
        upsert.bindNull(4);
    // The conflict check uses the client's time; updated_at comes from the server clock and serves
    // to order progress().
    upsert.bind(5, position.completed ? 1 : 0).bind(6, position.clientUpdatedMs).bind(7, m_clock.nowMs()).run();
    return upsert.changes() > 0;
}

OrderedJson PodcastStore::progress(const std::string &subject, const std::string &showId) const
{
    // Positions hold no show id, so the join with episodes is what narrows them to one show. The
    // most recently saved position comes last.
    auto rows = m_db.prepare(
        "SELECT p.episode_id, p.position_seconds, p.duration_seconds, p.completed, p.client_updated_at, "
        "p.updated_at FROM podcast_positions AS p JOIN podcast_episodes AS e ON e.episode_id = p.episode_id "
        "WHERE p.subject = ? AND e.show_id = ? ORDER BY p.updated_at");
    rows.bind(1, subject).bind(2, showId);
    OrderedJson list = OrderedJson::array();
    while (rows.step())
        list.push_back(positionFromRow(rows));
    return list;
}

// Inserts or refreshes one show with its episodes and returns the show id. Calling it again with
// the same URL updates the rows in place, so subscriptions and positions stay attached.
std::string PodcastStore::storeFeed(const std::string &feedUrl, const ParsedFeed &feed, const std::string &source) const
{
    const std::string showId = showIdForFeed(feedUrl);
    // Stays empty when no episode has a date, and is then stored as NULL.
    std::optional<std::int64_t> newest;
    for (const auto &episode : feed.episodes)
        if (episode.publishedAt && (!newest || *episode.publishedAt > *newest))
            newest = episode.publishedAt;
    // The show, its categories, the episodes and the final count are written as one unit that ends
    // at commit().
    Transaction tx(m_db);
    const FeedShow &show = feed.show;
    // On a refresh, feed_url, source, popularity and added_at keep their first values, as the
    // update list leaves them out. A new show starts with a count of 0, which the recount below
    // corrects.
    auto upsert = m_db.prepare(
        "INSERT INTO podcast_shows (show_id, feed_url, title, author, description, image_url, homepage, categories, "
        "categories_fold, search_fold, episode_count, last_published_at, source, popularity, added_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, 0, ?) "
        "ON CONFLICT (show_id) DO UPDATE SET title = excluded.title, author = excluded.author, "
        "description = excluded.description, image_url = excluded.image_url, homepage = excluded.homepage, "
        "categories = excluded.categories, categories_fold = excluded.categories_fold, "
        "search_fold = excluded.search_fold, last_published_at = excluded.last_published_at");
    // A feed without a title shows its URL instead; the folded search text is built from the
    // feed's own title, so it does not include that URL.
    upsert.bind(1, showId)
        .bind(2, feedUrl)
        .bind(3, show.title.empty() ? feedUrl : show.title)
        .bind(4, show.author)
        .bind(5, show.description)
        .bind(6, show.imageUrl)
        .bind(7, show.homepage)
        .bind(8, show.categories)
        .bind(9, categoriesFold(show.categories))
        .bind(10, foldCase(show.title + " " + show.author + " " + show.categories));
    if (newest)
        upsert.bind(11, *newest);
    else
        upsert.bindNull(11);
    upsert.bind(12, source).bind(13, m_clock.nowSeconds()).run();
    upsertCategories(m_db, show.categories);

    auto episode = m_db.prepare(
        "INSERT INTO podcast_episodes (episode_id, show_id, guid, title, description, audio_url, duration_seconds, "
        "image_url, published_at, transcripts, feed_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (episode_id) DO UPDATE SET title = excluded.title, description = excluded.description, "
        "audio_url = excluded.audio_url, duration_seconds = excluded.duration_seconds, image_url = excluded.image_url, "
        "published_at = excluded.published_at, transcripts = excluded.transcripts, feed_order = excluded.feed_order");
    std::set<std::string> seen;
    // Counts kept items only: guids a, b, a give orders 0 and 1, with no gap for the repeat.
    int order = 0;
    for (const auto &item : feed.episodes) {
        const std::string id = episodeIdFor(showId, item.guid);
        // A feed that repeats a guid keeps its first item, as readers do.
        if (!seen.insert(id).second)
            continue;
        // One prepared statement serves all items, so each pass binds every parameter, the
        // optional ones as NULL, and no value can carry over from the item before.
        episode.bind(1, id).bind(2, showId).bind(3, item.guid).bind(4, item.title).bind(5, item.description);
        episode.bind(6, item.audioUrl);
        if (item.durationSeconds)
            episode.bind(7, static_cast<std::int64_t>(*item.durationSeconds));
        else
            episode.bindNull(7);
        episode.bind(8, item.imageUrl);
        if (item.publishedAt)
            episode.bind(9, *item.publishedAt);
        else
            episode.bindNull(9);
        episode.bind(10, transcriptsJson(item.transcripts)).bind(11, order++).run();
    }
    // Counted from the table and not from the feed, because episodes that a feed has since dropped
    // are not deleted here and still belong to the show.
    m_db.prepare("UPDATE podcast_shows SET episode_count = (SELECT COUNT(*) FROM podcast_episodes WHERE show_id = ?) "
                 "WHERE show_id = ?")
        .bind(1, showId)
        .bind(2, showId)
        .run();
    tx.commit();
    return showId;
}

// Fills in a duration only while none is known, so one given by the feed is not overwritten.
void PodcastStore::noteDuration(const std::string &episodeId, std::int64_t seconds) const
{
    m_db.prepare("UPDATE podcast_episodes SET duration_seconds = ? WHERE episode_id = ? AND duration_seconds IS NULL")
        .bind(1, seconds)
        .bind(2, episodeId)
        .run();
}

void PodcastStore::eraseSubject(const std::string &subject) const
{
    // Table names cannot be bound as parameters, so they are joined in from this fixed list while
    // the subject is bound. A new table with rows per subject has to be added here to be covered
    // by account erasure.
    for (const char *table : {"podcast_subscriptions", "podcast_positions"})
        m_db.prepare(std::string("DELETE FROM ") + table + " WHERE subject = ?").bind(1, subject).run();
}
