#pragma once

#include "server/podcasts/feedparser.h"

#include <chrono>
#include <optional>
#include <string>

class OutboundFetcher;

// What fetching and reading one feed gave.
struct FeedOutcome {
    int status = 200; // the answer's status when the feed is not usable
    std::string error;
    std::string url; // the address the user named (the catalogue's key)
    std::optional<ParsedFeed> feed;
};

constexpr std::size_t kMaxPodcastUrlBytes = 2048;

// An http or https address of at most kMaxPodcastUrlBytes (the scheme in any case).
bool isHttpUrl(const std::string &url);

// Fetches `url` through the outbound fetcher (until `deadline`) and reads it as a feed.
FeedOutcome fetchFeed(const OutboundFetcher &fetcher, const std::string &url,
                      std::chrono::steady_clock::time_point deadline);

// An address of one of this server's own sample feeds, as a path; empty otherwise.
std::string ownFeedPath(const std::string &url, const std::string &origin);
