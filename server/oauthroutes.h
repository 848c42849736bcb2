#pragma once

class HttpServer;
struct AppContext;

// The identity provider: the sign-in form at "/oauth/v2/authorize" and the token endpoint "/oauth/v2/token".
void registerOAuthRoutes(HttpServer &server, AppContext &app);
