/*
 * Defines the two tables behind the client configuration and answers GET /api/config from them. A
 * request has its headers checked first, is then counted by version and platform, and last gets
 * the stored document, so a rejected request leaves no row in config_requests.
 */
#include "server/config/configfeature.h"

#include "server/http/httpserver.h"
#include "server/http/reply.h"

#include <regex>

std::vector<Migration> ConfigFeature::migrations() const
{
    return {{1,
             R"SQL(
CREATE TABLE IF NOT EXISTS client_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    document TEXT NOT NULL
);
INSERT OR IGNORE INTO client_config (id, document)
    VALUES (1, '{"schemaVersion":1,"flags":{},"ttlSeconds":900,"version":{}}');
CREATE TABLE IF NOT EXISTS config_requests (
    app_version TEXT NOT NULL,
    platform TEXT NOT NULL,
    requests INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    PRIMARY KEY (app_version, platform)
);
)SQL",
             {}}};
}

void ConfigFeature::registerRoutes(RouteContext &routes)
{
    routes.server.Get("/api/config", [this](const httplib::Request &req, httplib::Response &res) {
        // One to four dotted numbers and an optional suffix: 1.2.3 and 1.2.3-beta.1 match, v1.2
        // and 1.2.3.4.5 do not.
        static const std::regex versionPattern(R"(^\d+(\.\d+){0,3}([+-][0-9A-Za-z.+-]*)?$)");
        static const std::regex platformPattern("^[a-z][a-z0-9_-]{0,31}$");
        const std::string version = req.get_header_value("X-App-Version");
        const std::string platform = req.get_header_value("X-App-Platform");
        // A header that was not sent reads as an empty string and is let through. The length test
        // stands first, so the regex is not run on more than 64 characters.
        if (!version.empty() && (version.size() > 64 || !std::regex_match(version, versionPattern))) {
            sendError(res, 400, "X-App-Version must be a version such as 1.2.3");
            return;
        }
        if (!platform.empty() && !std::regex_match(platform, platformPattern)) {
            sendError(res, 400, "X-App-Platform must be a lower-case platform name");
            return;
        }
        m_store.countRequest(version, platform);
        // The document may differ by client version and platform in future; caches must key on both.
        res.set_header("Vary", "X-App-Version, X-App-Platform");
        res.set_header("Cache-Control", "no-cache");
        sendJsonText(res, 200, m_store.document());
    });
}
