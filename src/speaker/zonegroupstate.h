#pragma once

#include "speaker/zonegroup.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace mirelune {

class Clock;
class ZonePlayer;
class ZonePlayerCache;

// What one household's description says: its groups, every speaker it names and the visible ones. It asks a
// speaker for the description at most once every 5 seconds, ignores a description it has already processed,
// and fills each named speaker's information.
class ZoneGroupState final : public std::enable_shared_from_this<ZoneGroupState> {
public:
    static constexpr qint64 kCacheMs = 5000;

    ZoneGroupState(std::weak_ptr<ZonePlayerCache> players, std::shared_ptr<Clock> clock);
    ZoneGroupState(const ZoneGroupState &) = delete;
    ZoneGroupState &operator=(const ZoneGroupState &) = delete;

    const QList<std::shared_ptr<ZonePlayer>> &allZones() const { return m_allZones; }
    const QList<ZoneGroup> &groups() const { return m_groups; }
    const QList<std::shared_ptr<ZonePlayer>> &visibleZones() const { return m_visibleZones; }

    // Until this time (ms since the epoch) a poll is answered from what is known.
    qint64 cacheDeadlineMs() const { return m_cacheDeadlineMs; }
    const std::optional<QString> &lastDescription() const { return m_lastDescription; }
    int totalRequests() const { return m_totalRequests; }
    int processedCount() const { return m_processedCount; }

    // Refreshes from the speaker unless a description was processed less than 5 seconds ago.
    QCoro::Task<> poll(std::shared_ptr<ZonePlayer> speaker);
    // Takes a description from `source` (an address). Throws ZonePlayerException for one that cannot be read;
    // what was known before stays then.
    void processPayload(const QString &payload, const QString &source);
    void clearZoneGroups();

private:
    std::weak_ptr<ZonePlayerCache> m_players;
    std::shared_ptr<Clock> m_clock;
    QList<std::shared_ptr<ZonePlayer>> m_allZones;
    QList<ZoneGroup> m_groups;
    QList<std::shared_ptr<ZonePlayer>> m_visibleZones;
    qint64 m_cacheDeadlineMs = -1200 * 1000;
    std::optional<QString> m_lastDescription;
    int m_totalRequests = 0;
    int m_processedCount = 0;
};

} // namespace mirelune
