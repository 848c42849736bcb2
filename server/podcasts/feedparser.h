#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Podcast feeds (RSS 2.0 with the iTunes and Podcasting 2.0 namespaces, Atom) and OPML subscription lists, read
// with pugixml. Documents come from anywhere, so before any parsing: a size cap, and a DOCTYPE that declares
// entities is refused outright (pugixml never expands them, but such a document has no business being a feed).

struct FeedTranscript {
    std::string url;
    std::string type;
    std::string language;
};

struct FeedEpisode {
    std::string guid; // the feed's guid, else the enclosure URL, else the title: stable across refreshes
    std::string title;
    std::string description;
    std::string audioUrl;
    std::string imageUrl;
    std::optional<long long> durationSeconds;
    std::optional<std::int64_t> publishedAt; // seconds since the epoch, UTC
    std::vector<FeedTranscript> transcripts;
};

struct FeedShow {
    std::string title;
    std::string author;
    std::string description;
    std::string imageUrl;
    std::string homepage;
    std::string categories; // one text, ", " between names
};

struct ParsedFeed {
    FeedShow show;
    std::vector<FeedEpisode> episodes;
};

struct FeedLimits {
    std::size_t maxBytes = 8 * 1024 * 1024;
    int maxDepth = 64;
    std::size_t maxEpisodes = 5000;
};

// Parses `bytes` fetched from `feedUrl` (relative and protocol-relative links are resolved against it). Nothing,
// with `error` set for a person, when the document is not an acceptable RSS or Atom feed.
std::optional<ParsedFeed> parseFeed(const std::string &bytes, const std::string &feedUrl, std::string &error,
                                    const FeedLimits &limits = {});

struct OpmlEntry {
    std::string feedUrl;
    std::string title;
};

// The feed addresses of an OPML 1.x or 2.0 document, outlines nested to any (limited) depth, duplicates removed.
std::optional<std::vector<OpmlEntry>> parseOpml(const std::string &text, std::string &error,
                                                const FeedLimits &limits = {});

// "3900", "65:00", "1:05:00", "3900.5": whole seconds; nothing for anything else.
std::optional<long long> parseDuration(const std::string &text);
// RFC 822 dates with their common variants (no weekday, no comma, one-digit day, two-digit year, missing seconds,
// named or numeric zones), and ISO 8601 / RFC 3339. Seconds since the epoch, UTC.
std::optional<std::int64_t> parseFeedDate(const std::string &text);
std::optional<std::int64_t> parseIsoTime(const std::string &text);
