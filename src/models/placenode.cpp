#include "models/placenode.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

PlaceNode PlaceNode::fromJson(const QJsonObject &json)
{

    PlaceNode node;
    node.name = json::text(json, u"name");
    node.stationcount = static_cast<int>(json::count(json, u"stationcount"));
    node.other = static_cast<int>(json::count(json, u"other"));
    // Not kept, but a wrong type still means a broken reply.
    json::optText(json, u"countrycode");
    json::optText(json, u"code");
    node.children = json::list(json, u"children", PlaceChild::fromJson);
    return node;
}

} // namespace mirelune
