/*
 * Reads one child of a place; region and city children share this shape, so the fields that tell
 * them apart are optional.
 */
#include "models/placechild.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

PlaceChild PlaceChild::fromJson(const QJsonObject &json)
{

    PlaceChild c;
    c.code = json::optText(json, u"code");
    c.city = json::optText(json, u"city");
    c.name = json::text(json, u"name");
    c.type = json::optText(json, u"type");
    c.stationcount = static_cast<int>(json::count(json, u"stationcount"));
    return c;
}

} // namespace mirelune
