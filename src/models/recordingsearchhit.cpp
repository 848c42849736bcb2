/*
 * Reads one search hit from JSON and throws when its id is missing or not text.
 */
#include "models/recordingsearchhit.h"

#include "core/json.h"

namespace mirelune {

RecordingSearchHit RecordingSearchHit::fromJson(const QJsonObject &json)
{
    RecordingSearchHit hit;
    const QJsonValue id = json.value(u"id");
    if (!id.isString())
        throw DecodingError(QStringLiteral("Invalid JSON for \"id\": expected text"));
    hit.id = id.toString();
    hit.snippet = json::text(json, u"snippet");
    // Called only for its type check; the result is dropped.
    json::optText(json, u"matchedIn");
    return hit;
}

} // namespace mirelune
