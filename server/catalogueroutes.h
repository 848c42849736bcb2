#pragma once

class HttpServer;
struct AppContext;

// The station catalogue under "/api/radio", plus the station icons and home pages its records point at.
void registerCatalogueRoutes(HttpServer &server, AppContext &app);
