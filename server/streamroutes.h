#pragma once

#include <string>
#include <utility>

class HttpServer;
struct AppContext;

// The live test stations under "/stream/<programme>".
void registerStreamRoutes(HttpServer &server, AppContext &app);

// The "Artist – Song" title of a programme at `elapsedSeconds` since the server started.
std::pair<std::string, std::string> programmeTitle(const std::string &programme, double elapsedSeconds,
                                                   double intervalSeconds);
