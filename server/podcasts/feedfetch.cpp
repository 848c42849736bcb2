/*
 * Turns a feed address into a parsed feed, or into an HTTP status with a message. The address is
 * checked first, then fetched under a size cap and a deadline, and the body goes to parseFeed; a
 * step that fails leaves FeedOutcome::feed empty.
 */
#include "server/podcasts/feedfetch.h"

#include "server/core/text.h"
#include "server/net/fetchrefusal.h"
#include "server/net/outboundfetcher.h"

namespace {
constexpr std::size_t kMaxFeedBytes = 8 * 1024 * 1024;
}

bool isHttpUrl(const std::string &url)
{
    // Without "://", npos + 3 wraps round to 2, so the scheme is at most two characters and
    // matches neither allowed value.
    const std::string scheme = lowerAscii(url.substr(0, url.find("://") + 3));
    return url.size() <= kMaxPodcastUrlBytes && url.size() > scheme.size() &&
           (scheme == "http://" || scheme == "https://");
}

FeedOutcome fetchFeed(const OutboundFetcher &fetcher, const std::string &url,
                      std::chrono::steady_clock::time_point deadline)
{
    FeedOutcome outcome;
    outcome.url = url;
    if (!isHttpUrl(url)) {
        outcome.status = 400;
        outcome.error = "the feed address must be an http or https URL";
        return outcome;
    }
    FetchRequest request;
    request.deadline = deadline;
    request.maxBytes = kMaxFeedBytes;
    request.headers = {{"Accept", "application/rss+xml, application/atom+xml, application/xml;q=0.9, */*;q=0.5"}};
    const FetchResult fetched = fetcher.fetch(url, request);
    if (!fetched.ok()) {
        outcome.status = fetchFailureStatus(fetched.failure, RefusalStatuses{400, 400});
        outcome.error = "could not fetch the feed: " + fetched.error;
        return outcome;
    }
    std::string error;
    FeedLimits limits;
    limits.maxBytes = kMaxFeedBytes;
    // Relative links in the feed are resolved against the address in the fetch result, while
    // outcome.url stays the one the user named.
    outcome.feed = parseFeed(fetched.body, fetched.url, error, limits);
    if (!outcome.feed) {
        outcome.status = 422;
        outcome.error = "not a podcast feed: " + error;
    }
    return outcome;
}

std::string ownFeedPath(const std::string &url, const std::string &origin)
{
    const std::string prefix = origin + "/podcasts/feeds/";
    return url.compare(0, prefix.size(), prefix) == 0 ? url.substr(origin.size()) : std::string();
}
