#pragma once

#include "server/http/reply.h"
#include "server/podcasts/feedparser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Clock;
class Database;

// The podcast catalogue in SQLite: shows, episodes, categories, and each user's subscriptions and positions.
// Addresses of the server's own sample shows are stored as paths ("/podcasts/...") and made absolute with the
// origin of each request (`origin`), so a data folder survives a change of port. Lists come in the JSON forms the
// program reads.
class PodcastStore {
public:
    PodcastStore(const Database &db, const Clock &clock) : m_db(db), m_clock(clock) {}

    const Database &database() const { return m_db; }

    // The catalogue, most followed first; `query` (folded) matches title, author and categories.
    OrderedJson shows(const std::string &query, std::int64_t limit, std::int64_t offset,
                      const std::string &origin) const;
    // One show; null when unknown.
    OrderedJson show(const std::string &showId, const std::string &origin) const;
    bool showExists(const std::string &showId) const;
    bool episodeExists(const std::string &episodeId) const;
    // Newest first, undated last.
    OrderedJson episodes(const std::string &showId, std::int64_t limit, std::int64_t offset,
                         const std::string &origin) const;
    OrderedJson categories() const;
    // The most followed shows that published in the last 30 days, optionally of one category.
    OrderedJson trending(const std::string &category, std::int64_t limit, const std::string &origin) const;
    // The index: every show the server knows, by title, author, category or the exact feed address.
    OrderedJson discover(const std::string &query, std::int64_t limit, const std::string &origin) const;
    // The show of one of the server's own sample feeds, by its path ("/podcasts/feeds/<name>.xml").
    std::optional<std::string> sampleShowFor(const std::string &feedPath) const;

    void subscribe(const std::string &subject, const std::string &showId) const;
    bool unsubscribe(const std::string &subject, const std::string &showId) const;
    // In subscription order.
    OrderedJson subscriptions(const std::string &subject, const std::string &origin) const;

    struct Position {
        std::int64_t positionSeconds = 0;
        std::optional<std::int64_t> durationSeconds;
        bool completed = false;
        std::int64_t clientUpdatedMs = 0;
    };
    std::optional<OrderedJson> position(const std::string &subject, const std::string &episodeId) const;
    // False when a newer report is stored already (a device that was offline never overwrites it).
    bool savePosition(const std::string &subject, const std::string &episodeId, const Position &position) const;
    OrderedJson progress(const std::string &subject, const std::string &showId) const;

    // Stores (or refreshes) a parsed feed in one transaction and returns its show id. Episodes keep their ids across
    // refreshes (they derive from the guid); episodes gone from the feed are kept, for the positions that refer to
    // them.
    std::string storeFeed(const std::string &feedUrl, const ParsedFeed &feed, const std::string &source) const;

    // Fills an empty catalogue with `shows` sample shows whose episode counts follow a long tail adding up to about
    // `episodes`. Returns the number of shows added (0 when the catalogue already had some).
    int seedSamples(std::uint64_t seed, int shows, int episodes) const;
    // The whole RSS document of a sample show (or nothing for an unknown id).
    std::optional<std::string> sampleFeedXml(const std::string &showId, const std::string &origin) const;
    // A spoken episode's length, once its audio exists.
    void noteDuration(const std::string &episodeId, std::int64_t seconds) const;

    void eraseSubject(const std::string &subject) const;

private:
    const Database &m_db;
    const Clock &m_clock;
};

std::string showIdForFeed(const std::string &feedUrl);
std::string episodeIdFor(const std::string &showId, const std::string &guid);
std::string absoluteFor(const std::string &stored, const std::string &origin);
// ", News, Comedy," folded: categories as stored for matching one whole name with instr().
std::string categoriesFold(const std::string &categories);

// The sample shows' speech text for an episode: sentences, with the index of the sentence that starts each chapter.
struct SpokenScript {
    std::string showTitle;
    std::string episodeTitle;
    std::vector<std::string> sentences;
    std::vector<std::pair<std::size_t, std::string>> chapters; // first sentence, chapter title
};
std::optional<SpokenScript> spokenScript(const std::string &episodeId);
// Sample shows with spoken episodes (speech, chapters and transcripts made on first use).
bool isSpokenSampleEpisode(const std::string &episodeId);
