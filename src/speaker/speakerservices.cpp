/*
 * Defines the constructors that tie each service class to its UPnP type name. All real work is
 * left to the Service base; the classes differ only in what they pass to it. The playback and
 * content services state their control path, and the remaining ones leave it to the default of the
 * base constructor.
 */
#include "speaker/speakerservices.h"

namespace mirelune {

AVTransport::AVTransport(ZonePlayer &player)
    : Service(player, QStringLiteral("AVTransport"), QStringLiteral("/MediaRenderer/AVTransport/Control"))
{}

RenderingControl::RenderingControl(ZonePlayer &player)
    : Service(player, QStringLiteral("RenderingControl"), QStringLiteral("/MediaRenderer/RenderingControl/Control"))
{}

GroupRenderingControl::GroupRenderingControl(ZonePlayer &player)
    : Service(player, QStringLiteral("GroupRenderingControl"),
              QStringLiteral("/MediaRenderer/GroupRenderingControl/Control"))
{}

// Unlike the playback services, this one sits under /MediaServer, and it is the only one here to
// pass a header of its own.
ContentDirectory::ContentDirectory(ZonePlayer &player)
    : Service(player, QStringLiteral("ContentDirectory"), QStringLiteral("/MediaServer/ContentDirectory/Control"),
              {{QByteArrayLiteral("USER-AGENT"), QByteArrayLiteral("Sonos/83.1-61210")}})
{}

DeviceProperties::DeviceProperties(ZonePlayer &player) : Service(player, QStringLiteral("DeviceProperties")) {}

ZoneGroupTopology::ZoneGroupTopology(ZonePlayer &player) : Service(player, QStringLiteral("ZoneGroupTopology")) {}

AlarmClock::AlarmClock(ZonePlayer &player) : Service(player, QStringLiteral("AlarmClock")) {}

SystemProperties::SystemProperties(ZonePlayer &player) : Service(player, QStringLiteral("SystemProperties")) {}

MusicServices::MusicServices(ZonePlayer &player) : Service(player, QStringLiteral("MusicServices")) {}

AudioIn::AudioIn(ZonePlayer &player) : Service(player, QStringLiteral("AudioIn")) {}

} // namespace mirelune
