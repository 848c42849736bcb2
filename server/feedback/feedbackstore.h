#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Clock;
class Database;

// What users and the program's crash reporter send in.
class FeedbackStore {
public:
    FeedbackStore(const Database &db, const Clock &clock) : m_db(db), m_clock(clock) {}

    struct Feedback {
        std::optional<std::string> subject; // none for an anonymous sender
        std::string message;
        std::string contact; // empty: none given
        std::string appVersion;
        std::string platform;
        std::string deviceInfo;
    };
    std::int64_t addFeedback(const Feedback &feedback) const;
    // `report` is the crash reporter's whole JSON document.
    std::int64_t addCrashReport(const std::string &report) const;
    void eraseSubject(const std::string &subject) const;

private:
    const Database &m_db;
    const Clock &m_clock;
};
