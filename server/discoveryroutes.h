#pragma once

class HttpServer;
class OutboundFetcher;
struct AppContext;

// POST "/api/radio/discover-stream": the streams and the name behind an address a user names.
void registerDiscoveryRoutes(HttpServer &server, AppContext &app, const OutboundFetcher &fetcher);

// "/discover-test/...": pages of every kind discovery meets (each playlist format, HTML pages, and broken ones),
// pointing at this server's own live streams. Discovery reaches them only on a server that may fetch loopback.
void registerDiscoveryTestPages(HttpServer &server, AppContext &app);
