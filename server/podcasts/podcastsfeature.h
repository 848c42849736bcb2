#pragma once

#include "server/http/serverfeature.h"
#include "server/podcasts/podcastmedia.h"
#include "server/podcasts/podcaststore.h"

#include <chrono>
#include <cstdint>

class OutboundFetcher;

struct PodcastsSettings {
    std::uint64_t seed = 1; // of the sample catalogue made on the first start of a data folder
    int sampleShows = 300;
    int sampleEpisodes = 6000;
    std::chrono::milliseconds feedTime{15000}; // time limit of fetching one feed
    std::string mediaCache;                    // where the sample shows' audio and transcripts are kept
};

// "/api/podcasts/...": the show catalogue, episodes, subscriptions, listening positions, feeds and OPML import,
// transcripts; and "/podcasts/...": the sample shows' feeds and media.
class PodcastsFeature final : public ServerFeature {
public:
    PodcastsFeature(PodcastsSettings settings, const Database &db, const Clock &clock, const OutboundFetcher &fetcher)
        : m_settings(std::move(settings)), m_store(db, clock), m_media(m_settings.mediaCache), m_fetcher(fetcher)
    {}

    std::string name() const override { return "podcasts"; }
    std::vector<Migration> migrations() const override;
    void registerRoutes(RouteContext &routes) override;
    void eraseAccount(const std::string &subject) override { m_store.eraseSubject(subject); }

private:
    // One router per resource.
    void registerShowRoutes(RouteContext &routes);
    void registerSubscriptionRoutes(RouteContext &routes);
    void registerPositionRoutes(RouteContext &routes);
    void registerFeedRoutes(RouteContext &routes);
    void registerTranscriptRoutes(RouteContext &routes);
    void registerMediaRoutes(RouteContext &routes);

    // When fetching one feed that starts now must end.
    std::chrono::steady_clock::time_point feedDeadline() const
    {
        return std::chrono::steady_clock::now() + m_settings.feedTime;
    }

    PodcastsSettings m_settings;
    PodcastStore m_store;
    PodcastMedia m_media;
    const OutboundFetcher &m_fetcher;
};
