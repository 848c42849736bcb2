#pragma once

class HttpServer;
class OutboundFetcher;
class PodcastMedia;
struct AppContext;

// "/api/podcasts/...": the show catalogue, episodes, subscriptions, listening positions, the now-playing report,
// feeds and OPML import, transcripts; and "/podcasts/...": the sample shows' feeds and media.
void registerPodcastRoutes(HttpServer &server, AppContext &app, const OutboundFetcher &fetcher, PodcastMedia &media);
