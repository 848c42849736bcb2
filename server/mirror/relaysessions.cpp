/*
 * Hands out slots for relay connections under a total and a per-user cap, and tells whether a
 * connection may go on. Each granted open needs exactly one close, and a refused one needs none,
 * since it counted nothing. In between, alive checks the generation that open returned, and
 * keepalive refreshes the time stored under the sid. One mutex guards both counters and both maps.
 */
#include "server/mirror/relaysessions.h"

namespace {
using SteadyClock = std::chrono::steady_clock;
}

RelaySessions::Slot RelaySessions::open(const std::string &subject, const std::string &sid)
{
    std::lock_guard lock(m_mutex);
    if (m_open >= m_settings.maxRelays)
        return {503, "too many relays are open (limit " + std::to_string(m_settings.maxRelays) + "); try again later",
                0};
    int &mine = m_openByUser[subject];
    if (mine >= m_settings.maxRelaysPerUser)
        return {429,
                "you already have " + std::to_string(mine) + " relays open (limit " +
                    std::to_string(m_settings.maxRelaysPerUser) + ")",
                0};
    // Shared by all users, so no two grants get the same number. If a sid is opened as 5 and then
    // as 6, the map keeps 6 and alive turns false for 5; both count against the caps until closed.
    const unsigned long long generation = ++m_generation;
    if (!sid.empty()) {
        const auto known = m_sessions.find(sid);
        if (known != m_sessions.end() && known->second.subject != subject)
            return {403, "this relay session belongs to someone else", 0};
        // A renewed connection under the same sid takes over from the one before.
        m_sessions[sid] = Session{subject, SteadyClock::now(), generation};
    }
    ++mine;
    ++m_open;
    return {200, {}, generation};
}

void RelaySessions::close(const std::string &subject)
{
    std::lock_guard lock(m_mutex);
    --m_open;
    if (--m_openByUser[subject] <= 0)
        m_openByUser.erase(subject);
    // Sessions nobody kept alive for a long time are forgotten.
    const auto now = SteadyClock::now();
    // With the default idle of 180 s, a close drops entries whose last keepalive is more than 720
    // s old.
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = now - it->second.lastKeepalive > 4 * m_settings.idle ? m_sessions.erase(it) : std::next(it);
}

bool RelaySessions::alive(const std::string &sid, unsigned long long generation, SteadyClock::time_point openedAt) const
{
    std::lock_guard lock(m_mutex);
    const auto now = SteadyClock::now();
    if (sid.empty())
        return now - openedAt <= m_settings.idle;
    const auto it = m_sessions.find(sid);
    return it != m_sessions.end() && it->second.generation == generation &&
           now - it->second.lastKeepalive <= m_settings.idle;
}

bool RelaySessions::keepalive(const std::string &subject, const std::string &sid)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(sid);
    if (it == m_sessions.end() || it->second.subject != subject)
        return false;
    it->second.lastKeepalive = SteadyClock::now();
    return true;
}
