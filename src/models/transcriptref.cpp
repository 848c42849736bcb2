/*
 * Converts a transcript reference to and from JSON and hashes it for use as a key.
 */
#include "models/transcriptref.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

TranscriptRef TranscriptRef::fromJson(const QJsonObject &json)
{
    // The values must follow the order of the struct's fields; all three are QString, so a swap
    // would still compile.
    return TranscriptRef{json::text(json, u"url"), json::text(json, u"type"), json::text(json, u"language")};
}

OrderedJsonObject TranscriptRef::toJson() const
{
    OrderedJsonObject out;
    out.insert(u"url"_s, url);
    if (!type.isEmpty())
        out.insert(u"type"_s, type);
    if (!language.isEmpty())
        out.insert(u"language"_s, language);
    return out;
}

size_t qHash(const TranscriptRef &ref, size_t seed)
{
    // Equal refs must hash alike, so only fields that the defaulted == compares may go in here.
    return qHashMulti(seed, ref.url, ref.type, ref.language);
}

} // namespace mirelune
