#pragma once

class HlsMirrors;
class HttpServer;
class OutboundFetcher;
struct AppContext;

// "/api/radio/hls/*": start, join, keep alive and prefetch station mirrors; their playlists, segments and titles.
void registerHlsRoutes(HttpServer &server, AppContext &app, HlsMirrors &mirrors, const OutboundFetcher &fetcher);
