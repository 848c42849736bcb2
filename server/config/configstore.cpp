/*
 * Serves the single configuration row and keeps one running counter per version and platform pair.
 */
#include "server/config/configstore.h"

#include "server/core/clock.h"
#include "server/core/database.h"

void ConfigStore::countRequest(const std::string &appVersion, const std::string &platform) const
{
    // The first request of a pair inserts 1; a later one meets the primary key and adds 1 instead.
    m_db.prepare("INSERT INTO config_requests (app_version, platform, requests, last_seen) VALUES (?, ?, 1, ?) "
                 "ON CONFLICT (app_version, platform) DO UPDATE SET requests = requests + 1, "
                 "last_seen = excluded.last_seen")
        .bind(1, appVersion)
        .bind(2, platform)
        .bind(3, m_clock.nowMs())
        .run();
}

std::string ConfigStore::document() const
{
    auto select = m_db.prepare("SELECT document FROM client_config WHERE id = 1");
    return select.step() ? select.text(0) : std::string("{}");
}
