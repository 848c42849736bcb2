/*
 * Keeps the household's speakers and groups up to date from the descriptions that speakers answer.
 * poll asks a speaker unless the last answer is still fresh and hands the payload to
 * processPayload, which drops repeats, reads the description into records, applies them to the
 * player objects and finally replaces the stored lists. Details go straight into each player's
 * info, while the lists are built aside in a NewState and moved in at the end.
 */
#include "speaker/zonegroupstate.h"

#include "core/clock.h"
#include "speaker/speakererrors.h"
#include "speaker/speakerlogging.h"
#include "speaker/speakerservices.h"
#include "speaker/topologyreader.h"
#include "speaker/zoneplayer.h"
#include "speaker/zoneplayercache.h"

namespace mirelune {

namespace {

// Equality of shared pointers is object identity, so a player listed twice keeps its first
// position.
void addOnce(QList<std::shared_ptr<ZonePlayer>> &set, const std::shared_ptr<ZonePlayer> &player)
{
    if (!set.contains(player))
        set.append(player);
}

struct NewState {
    QList<std::shared_ptr<ZonePlayer>> allZones;
    QList<ZoneGroup> groups;
    QList<std::shared_ptr<ZonePlayer>> visibleZones;
};

// Serves members and satellites alike. It changes the player's info at once but only collects the
// player in the given state, leaving the stored lists alone.
std::shared_ptr<ZonePlayer> applyMember(ZonePlayerCache &players, const TopologyMember &member, NewState &state)
{
    std::shared_ptr<ZonePlayer> player = players.zonePlayer(member.address);
    // What the description says overwrites what was known; what it leaves out stays.
    using Text = std::optional<QString>;
    // Pairs of member pointers, source and target; both sides must be optional strings, so a new
    // field of that kind needs only a row here.
    static constexpr std::pair<Text TopologyMember::*, Text SpeakerInfo::*> kCopied[] = {
        {&TopologyMember::bootSeq, &SpeakerInfo::bootSeqnum},
        {&TopologyMember::channelMapSet, &SpeakerInfo::channelMap},
        {&TopologyMember::htSatChanMapSet, &SpeakerInfo::htSatChanMap},
        {&TopologyMember::micEnabled, &SpeakerInfo::micEnabled},
        {&TopologyMember::uuid, &SpeakerInfo::uid},
        {&TopologyMember::voiceConfigState, &SpeakerInfo::voiceConfigState},
        {&TopologyMember::zoneName, &SpeakerInfo::playerName},
        {&TopologyMember::channel, &SpeakerInfo::channel},
    };
    SpeakerInfo &info = player->info();
    for (const auto &[from, to] : kCopied) {
        if (member.*from)
            info.*to = member.*from;
    }
    // An invisible player is missing from visibleZones only; it still enters allZones and its
    // group's members.
    if (!member.invisible)
        addOnce(state.visibleZones, player);
    addOnce(state.allZones, player);
    return player;
}

} // namespace

ZoneGroupState::ZoneGroupState(std::weak_ptr<ZonePlayerCache> players, std::shared_ptr<Clock> clock)
    : m_players(std::move(players)), m_clock(std::move(clock))
{}

QCoro::Task<> ZoneGroupState::poll(std::shared_ptr<ZonePlayer> speaker)
{
    // Keeps this object alive across the co_await, during which the caller may release its last
    // reference.
    const auto self = shared_from_this();
    // A poll answered from the cache still counts as a request, so the total covers more than the
    // calls sent.
    if (m_clock->nowMs() < m_cacheDeadlineMs) {
        ++m_totalRequests;
        SPEAKER_FINE(lcSpeakerZoneGroupState)
            << QStringLiteral("Cache still active (GetZoneGroupState) during poll for ") + speaker->ipAddress();
        co_return;
    }
    ActionResult result;
    try {
        auto call = speaker->zoneGroupTopology().sendCommand(QStringLiteral("GetZoneGroupState"));
        result = co_await std::move(call);
    } catch (const ZonePlayerUPnPException &e) {
        SPEAKER_FINE(lcSpeakerZoneGroupState)
            << QStringLiteral("Exception (%1) raised on 'GetZoneGroupState()'").arg(e.message());
        SPEAKER_WARNING(lcSpeakerZoneGroupState)
            << QStringLiteral("No event-based fallback exists for a failed GetZoneGroupState");
        throw;
    }
    const auto payload = result.constFind(QStringLiteral("ZoneGroupState"));
    if (payload == result.constEnd())
        co_return;
    processPayload(*payload, speaker->ipAddress());
    m_cacheDeadlineMs = m_clock->nowMs() + kCacheMs;
    SPEAKER_FINE(lcSpeakerZoneGroupState) << QStringLiteral("Extending ZGS cache by 5s");
}

void ZoneGroupState::processPayload(const QString &payload, const QString &source)
{
    ++m_totalRequests;
    NormalizedZgs normalized = normalizeZgsXml(payload);
    if (!normalized.root)
        SPEAKER_WARNING(lcSpeakerZoneGroupState) << QStringLiteral("Failed to normalize ZGS XML: ") + normalized.error;
    if (m_lastDescription == normalized.text) {
        SPEAKER_FINE(lcSpeakerZoneGroupState)
            << QStringLiteral("Duplicate ZGS received from %1 (poll), ignoring").arg(source);
        return;
    }
    ++m_processedCount;
    SPEAKER_FINE(lcSpeakerZoneGroupState) << QStringLiteral("Updating ZGS with poll payload from %1 (%2/%3 processed)")
                                                 .arg(source)
                                                 .arg(m_processedCount)
                                                 .arg(m_totalRequests);
    if (!normalized.root)
        throw ZonePlayerException(
            QStringLiteral("Unreadable zone group state from %1: %2").arg(source, normalized.error));
    // Read whole before anything changes, so a description that fails half-way leaves the last groups in place.
    const QList<TopologyGroup> groups = readZoneGroups(*normalized.root);
    const std::shared_ptr<ZonePlayerCache> players = m_players.lock();
    if (!players)
        throw ZonePlayerException(QStringLiteral("The speakers of this household are gone"));

    NewState next;
    for (const TopologyGroup &group : groups) {
        ZoneGroup::Members members;
        std::shared_ptr<ZonePlayer> coordinator;
        for (const TopologyMember &member : group.members) {
            std::shared_ptr<ZonePlayer> player = applyMember(*players, member, next);
            SpeakerInfo &info = player->info();
            info.isSatellite = false;
            info.satelliteParent.reset();
            info.isCoordinator = info.uid && *info.uid == group.coordinator;
            if (*info.isCoordinator)
                coordinator = player;
            info.isBridge = member.zoneBridge;
            addOnce(members, player);
            info.hasSatellites = !member.satellites.isEmpty();
            for (const TopologyMember &satellite : member.satellites) {
                std::shared_ptr<ZonePlayer> satellitePlayer = applyMember(*players, satellite, next);
                satellitePlayer->info().isSatellite = true;
                satellitePlayer->info().satelliteParent = player;
                addOnce(members, satellitePlayer);
            }
        }
        if (coordinator)
            next.groups.append(ZoneGroup(group.id, coordinator, std::move(members)));
    }
    m_allZones = std::move(next.allZones);
    m_groups = std::move(next.groups);
    m_visibleZones = std::move(next.visibleZones);
    m_lastDescription = std::move(normalized.text);
}

void ZoneGroupState::clearZoneGroups()
{
    m_groups.clear();
    m_allZones.clear();
    m_visibleZones.clear();
}

} // namespace mirelune
