/*
 * Converts a library folder to and from JSON. Reading insists on a text "id" and leaves the other
 * two fields to the json helpers; writing builds a list of fields, which toJsonText turns into
 * bytes.
 */
#include "models/recordingfolder.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

RecordingFolder RecordingFolder::fromJson(const QJsonObject &json)
{
    RecordingFolder f;
    const QJsonValue id = json.value(u"id");
    // Only the type is checked: a missing id throws, while an empty text passes.
    if (!id.isString())
        throw DecodingError(u"Invalid JSON for \"id\": expected text"_s);
    f.id = id.toString();
    f.name = json::text(json, u"name");
    f.parentId = json::optText(json, u"parentId");
    return f;
}

JsonFields RecordingFolder::toJsonFields() const
{
    return {{u"id"_s, id}, {u"name"_s, name}, {u"parentId"_s, parentId ? QJsonValue(*parentId) : QJsonValue()}};
}

QByteArray RecordingFolder::toJsonText() const
{
    return orderedJsonText(toJsonFields());
}

} // namespace mirelune
