#pragma once

#include <optional>
#include <string>

class Database;

// What each user's devices last reported playing: one JSON document per user.
class NowPlayingStore {
public:
    explicit NowPlayingStore(const Database &db) : m_db(db) {}

    std::optional<std::string> document(const std::string &subject) const;
    void save(const std::string &subject, const std::string &document) const;
    void eraseSubject(const std::string &subject) const;

private:
    const Database &m_db;
};
