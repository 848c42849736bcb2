#pragma once

#include "server/mystations/stationrecord.h"

#include <optional>
#include <string>
#include <vector>

class Clock;
class Database;

// Each user's own stations, with the server's revision number.
class MyStationStore {
public:
    MyStationStore(const Database &db, const Clock &clock) : m_db(db), m_clock(clock) {}

    // For the transactions that span a lookup and a write.
    const Database &database() const { return m_db; }

    struct Stored {
        Station station;
        long long version = 0;
    };
    // In the order they were added.
    std::vector<Stored> list(const std::string &subject) const;
    std::optional<Stored> find(const std::string &subject, const std::string &id) const;
    // Revision 1.
    void insert(const std::string &subject, const Station &station) const;
    void update(const std::string &subject, const Station &station, long long version) const;
    bool remove(const std::string &subject, const std::string &id) const;
    void eraseSubject(const std::string &subject) const;

private:
    const Database &m_db;
    const Clock &m_clock;
};
