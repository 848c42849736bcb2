#include "models/podcastcategory.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

PodcastCategory PodcastCategory::fromJson(const QJsonObject &json)
{
    // Read for its type only: an id that is not a number means the reply is not what it claims to be.
    json::optTruncated(json, u"id");
    return PodcastCategory{json::text(json, u"name")};
}

OrderedJsonObject PodcastCategory::toJson() const
{
    OrderedJsonObject out;
    out.insert(u"name"_s, name);
    return out;
}

} // namespace mirelune
