#pragma once

#include "feedparser.h"
#include "httputil.h"

#include <cstdint>
#include <optional>
#include <string>

class Database;

// The podcast catalogue in SQLite: shows, episodes, categories, and each user's subscriptions, positions and
// now-playing report. Addresses of the server's own sample shows are stored as paths ("/podcasts/...") and made
// absolute with the origin of each request, so a data directory survives a change of port.

void createPodcastSchema(const Database &db);

// Fills an empty catalogue with `shows` sample shows whose episode counts follow a long tail adding up to about
// `episodes`. Returns the number of shows added (0 when the catalogue already had some).
int seedPodcasts(const Database &db, std::uint64_t seed, int shows, int episodes);

// Sample shows with spoken episodes (speech, chapters and transcripts made on first use).
bool isSpokenSampleEpisode(const std::string &episodeId);

std::string showIdForFeed(const std::string &feedUrl);
std::string episodeIdFor(const std::string &showId, const std::string &guid);

// Stores (or refreshes) a parsed feed in one transaction and returns its show id. Episodes keep their ids across
// refreshes (they derive from the guid); episodes gone from the feed are kept, for the positions that refer to them.
std::string storeFeed(const Database &db, const std::string &feedUrl, const ParsedFeed &feed,
                      const std::string &source);

// JSON forms of the client's records. `origin` makes the server's own paths absolute.
OrderedJson showJson(const Database &db, const std::string &showId, const std::string &origin);
std::string absoluteFor(const std::string &stored, const std::string &origin);

// The whole RSS document of a sample show (or nothing for an unknown id).
std::optional<std::string> sampleFeedXml(const Database &db, const std::string &showId, const std::string &origin);

// The sample show's speech text for an episode: sentences, with the index of the sentence that starts each chapter.
struct SpokenScript {
    std::string showTitle;
    std::string episodeTitle;
    std::vector<std::string> sentences;
    std::vector<std::pair<std::size_t, std::string>> chapters; // first sentence, chapter title
};
std::optional<SpokenScript> spokenScript(const std::string &episodeId);
