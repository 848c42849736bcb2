#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace mirelune {

class Clock;
class SpeakerTransport;
class ZoneGroupState;
class ZonePlayer;

// The speaker objects of the program by address, and the topology state of each household. Asking twice for one
// address gives the same object, so what one part of the program learns about a speaker all parts see. One
// cache lives in the registry (zonePlayerCacheProvider); tests make their own.
class ZonePlayerCache final : public std::enable_shared_from_this<ZonePlayerCache> {
public:
    static std::shared_ptr<ZonePlayerCache> create(std::shared_ptr<Clock> clock);
    ZonePlayerCache(const ZonePlayerCache &) = delete;
    ZonePlayerCache &operator=(const ZonePlayerCache &) = delete;
    ~ZonePlayerCache();

    // The object for a dotted-quad IPv4 address; ArgumentError "Not a valid IPv4 address string: <address>"
    // for anything else.
    std::shared_ptr<ZonePlayer> zonePlayer(const QString &ipAddress);
    // The household's state, made on first use.
    std::shared_ptr<ZoneGroupState> zoneGroupState(const QString &householdId = QStringLiteral("default"));

    const std::shared_ptr<Clock> &clock() const { return m_clock; }
    const std::shared_ptr<SpeakerTransport> &transport() const { return m_transport; }

private:
    explicit ZonePlayerCache(std::shared_ptr<Clock> clock);

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<SpeakerTransport> m_transport;
    QHash<QString, std::shared_ptr<ZonePlayer>> m_players;
    QHash<QString, std::shared_ptr<ZoneGroupState>> m_states;
};

} // namespace mirelune
