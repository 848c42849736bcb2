#pragma once

#include <optional>
#include <string>

class Clock;
class Database;

// The users known to the backend (registered after their first sign-in), by identity-provider subject.
class UserStore {
public:
    UserStore(const Database &db, const Clock &clock) : m_db(db), m_clock(clock) {}

    // Registers `subject` with a new user id and returns it; nothing when the subject is registered already. Runs
    // in its own transaction.
    std::optional<std::string> registerUser(const std::string &subject, const std::string &username) const;
    void erase(const std::string &subject) const;

private:
    const Database &m_db;
    const Clock &m_clock;
};
