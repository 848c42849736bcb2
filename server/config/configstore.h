#pragma once

#include <string>

class Clock;
class Database;

// The client configuration document, and which program versions ask for it on which platforms.
class ConfigStore {
public:
    ConfigStore(const Database &db, const Clock &clock) : m_db(db), m_clock(clock) {}

    // Counts one request of `appVersion` on `platform` (either may be empty: not sent).
    void countRequest(const std::string &appVersion, const std::string &platform) const;
    std::string document() const;

private:
    const Database &m_db;
    const Clock &m_clock;
};
