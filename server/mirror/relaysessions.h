#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

struct RelaySettings {
    int maxRelays = 16;
    int maxRelaysPerUser = 4;
    std::chrono::seconds idle{180};
};

// Relay sessions: a listener's "sid" with its owner and the time of its last keepalive, and the count of open
// relay connections (in total and per user) for the caps.
class RelaySessions {
public:
    explicit RelaySessions(RelaySettings settings) : m_settings(settings) {}

    struct Slot {
        int status = 200;
        std::string error;
        unsigned long long generation = 0;
    };
    // Takes a connection slot for `subject` under `sid` (may be empty: then the relay lives `idle` at most).
    Slot open(const std::string &subject, const std::string &sid);
    void close(const std::string &subject);
    // Whether a connection opened as `generation` under `sid` may go on: the sid was kept alive in time and no
    // newer connection took it over.
    bool alive(const std::string &sid, unsigned long long generation,
               std::chrono::steady_clock::time_point openedAt) const;
    // False for an unknown sid or one of another user.
    bool keepalive(const std::string &subject, const std::string &sid);

    const RelaySettings &settings() const { return m_settings; }

private:
    struct Session {
        std::string subject;
        std::chrono::steady_clock::time_point lastKeepalive;
        unsigned long long generation = 0;
    };
    RelaySettings m_settings;
    mutable std::mutex m_mutex;
    std::map<std::string, Session> m_sessions;
    std::map<std::string, int> m_openByUser;
    int m_open = 0;
    unsigned long long m_generation = 0;
};
