#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace mirelune {

class ZonePlayer;

// What the zone group topology says about one speaker. Each field stands for the information key named beside it;
// none means the topology has not said it yet. Nothing is ever cleared, only overwritten.
struct SpeakerInfo {
    std::optional<QString> playerName;         // "_playerName", the room name
    std::optional<QString> uid;                // "_uid"
    std::optional<bool> isCoordinator;         // "_isCoordinator"
    std::optional<bool> isSatellite;           // "_isSatellite"
    std::weak_ptr<ZonePlayer> satelliteParent; // "_satelliteParent"
    std::optional<bool> isBridge;              // "_isBridge"
    std::optional<bool> hasSatellites;         // "_hasSatellites"
    std::optional<QString> channel;            // "_channel"
    std::optional<QString> bootSeqnum;         // "_bootSeqnum"
    std::optional<QString> channelMap;         // "_channelMap"
    std::optional<QString> htSatChanMap;       // "_htSatChanMap"
    std::optional<QString> micEnabled;         // "_micEnabled"
    std::optional<QString> voiceConfigState;   // "_voiceConfigState"
};

} // namespace mirelune
