#pragma once

class HttpServer;
struct AppContext;

// "/api/my-stations": each signed-in user's own stations. Another user's station is never visible: it answers 404
// exactly like one that does not exist.
void registerMyStationsRoutes(HttpServer &server, AppContext &app);
