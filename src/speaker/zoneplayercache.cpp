/*
 * Hands out one ZonePlayer per address and one ZoneGroupState per household, made on first request
 * and kept as long as the cache. Both get only a weak_ptr back to the cache, which avoids an
 * ownership cycle.
 */
#include "speaker/zoneplayercache.h"

#include "speaker/speakeraddress.h"
#include "speaker/speakererrors.h"
#include "speaker/speakerhttp.h"
#include "speaker/zonegroupstate.h"
#include "speaker/zoneplayer.h"

namespace mirelune {

std::shared_ptr<ZonePlayerCache> ZonePlayerCache::create(std::shared_ptr<Clock> clock)
{
    return std::shared_ptr<ZonePlayerCache>(new ZonePlayerCache(std::move(clock)));
}

// m_clock copies the pointer before m_transport moves it away; declaring them the other way round
// would leave m_clock null.
ZonePlayerCache::ZonePlayerCache(std::shared_ptr<Clock> clock)
    : m_clock(clock), m_transport(std::make_shared<SpeakerTransport>(std::move(clock)))
{}

ZonePlayerCache::~ZonePlayerCache() = default;

std::shared_ptr<ZonePlayer> ZonePlayerCache::zonePlayer(const QString &ipAddress)
{
    // Needs no address check, as only validated addresses are inserted.
    if (const auto found = m_players.constFind(ipAddress); found != m_players.constEnd())
        return *found;
    if (!isIpv4Address(ipAddress))
        throw ArgumentError(QStringLiteral("Not a valid IPv4 address string: ") + ipAddress);
    auto player = std::make_shared<ZonePlayer>(ipAddress, m_transport, weak_from_this());
    m_players.insert(ipAddress, player);
    return player;
}

std::shared_ptr<ZoneGroupState> ZonePlayerCache::zoneGroupState(const QString &householdId)
{
    // Inserts a null entry for a new household, filled through the reference just below.
    auto &state = m_states[householdId];
    if (!state)
        state = std::make_shared<ZoneGroupState>(weak_from_this(), m_clock);
    return state;
}

} // namespace mirelune
