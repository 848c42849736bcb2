#pragma once

class HttpServer;
struct AppContext;

// "/api/register-oidc", "/api/account", "/api/feedback" and "/api/config".
void registerAccountRoutes(HttpServer &server, AppContext &app);
