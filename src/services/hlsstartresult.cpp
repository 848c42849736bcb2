/*
 * Copies three fields of the server's JSON reply into a struct, the last one as an optional value.
 */
#include "services/hlsstartresult.h"

#include "core/json.h"

namespace mirelune {

HlsStartResult HlsStartResult::fromJson(const QJsonObject &json)
{
    HlsStartResult out;
    out.stationKey = json::text(json, u"stationKey");
    out.playlistUrl = json::text(json, u"playlistUrl");
    out.nowPlayingUrl = json::optText(json, u"nowPlayingUrl");
    return out;
}

} // namespace mirelune
