/*
 * Converts a tag and its station count from and to JSON, using the same two keys both ways.
 */
#include "models/radiotag.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

RadioTag RadioTag::fromJson(const QJsonObject &json)
{

    return RadioTag{json::text(json, u"name"), static_cast<int>(json::count(json, u"stationcount"))};
}

QJsonObject RadioTag::toJson() const
{
    return QJsonObject{{u"name"_s, name}, {u"stationcount"_s, stationcount}};
}

} // namespace mirelune
