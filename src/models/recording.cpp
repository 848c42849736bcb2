/*
 * Converts recordings from and to JSON and derives the title, subtitle and length shown for them.
 * Reading insists on an id and a start time and fills the rest through the shared helpers. Writing
 * builds an ordered member list, which toJsonText turns into text. Times pass through
 * recordingTimeText, so start and end follow the same zone rules.
 */
#include "models/recording.h"

#include "core/json.h"

#include <QJsonArray>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

QString recordingTimeText(const QDateTime &time)
{
    // A local time is written as its bare clock reading. Any other kind is converted first, so
    // 14:00 at offset +02:00 becomes 12:00 with "Z".
    if (time.timeSpec() == Qt::LocalTime)
        return time.toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
    return time.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s) + u'Z';
}

Recording Recording::fromJson(const QJsonObject &json)
{
    Recording r;
    const QJsonValue id = json.value(u"id");
    // Checked by hand so that a missing or null id throws as well; an empty string is accepted.
    if (!id.isString())
        throw DecodingError(u"Invalid JSON for \"id\": expected text"_s);
    r.id = id.toString();
    r.filePath = json::optText(json, u"filePath");
    r.stationName = json::text(json, u"stationName");
    r.stationuuid = json::text(json, u"stationuuid");
    r.trackTitle = json::text(json, u"trackTitle");
    r.artist = json::text(json, u"artist");
    r.album = json::text(json, u"album");
    r.description = json::text(json, u"description");
    r.tags = json::textList(json, u"tags");
    r.codec = json::text(json, u"codec");
    r.streamContentType = json::text(json, u"streamContentType");
    r.bitrate = static_cast<int>(json::integer(json, u"bitrate"));
    r.startedAt = json::requiredTime(json, u"startedAt");
    // Fetched as text first, so an absent end skips the parsing and leaves the recording without
    // one.
    const std::optional<QString> ended = json::optText(json, u"endedAt");
    if (ended)
        r.endedAt = json::parseTime(*ended);
    r.fileSize = json::integer(json, u"fileSize");
    r.source = recordingSourceFromName(json::text(json, u"source"));
    r.originalFilename = json::text(json, u"originalFilename");
    r.folderId = json::optText(json, u"folderId");
    return r;
}

JsonFields Recording::toJsonFields() const
{
    JsonFields f;
    f.reserve(18);
    f.append({u"id"_s, id});
    // Optional members are tested for presence, plain texts for emptiness, so a file path that is
    // set but empty is still written.
    if (filePath)
        f.append({u"filePath"_s, *filePath});
    f.append({u"stationName"_s, stationName});
    f.append({u"stationuuid"_s, stationuuid});
    f.append({u"trackTitle"_s, trackTitle});
    if (!artist.isEmpty())
        f.append({u"artist"_s, artist});
    if (!album.isEmpty())
        f.append({u"album"_s, album});
    f.append({u"description"_s, description});
    f.append({u"tags"_s, QJsonArray::fromStringList(tags)});
    f.append({u"codec"_s, codec});
    if (!streamContentType.isEmpty())
        f.append({u"streamContentType"_s, streamContentType});
    f.append({u"bitrate"_s, bitrate});
    f.append({u"startedAt"_s, recordingTimeText(startedAt)});
    if (endedAt)
        f.append({u"endedAt"_s, recordingTimeText(*endedAt)});
    f.append({u"fileSize"_s, fileSize});
    f.append({u"source"_s, recordingSourceName(source)});
    if (!originalFilename.isEmpty())
        f.append({u"originalFilename"_s, originalFilename});
    if (folderId)
        f.append({u"folderId"_s, *folderId});
    return f;
}

QByteArray Recording::toJsonText() const
{
    return orderedJsonText(toJsonFields());
}

// Takes the first non-empty of track title, station name and original file name; the result is
// empty when all three are.
QString Recording::displayTitle() const
{
    if (!trackTitle.isEmpty())
        return trackTitle;
    if (!stationName.isEmpty())
        return stationName;
    return originalFilename;
}

// Artist and album come first, joined when both exist. Otherwise it falls back to a name the title
// does not already show: with no track title, station "Jazz" and file "a.mp3", the title is "Jazz"
// and the subtitle "a.mp3".
QString Recording::displaySubtitle() const
{
    QStringList parts;
    if (!artist.isEmpty())
        parts.append(artist);
    if (!album.isEmpty())
        parts.append(album);
    if (!parts.isEmpty())
        return parts.join(u" · "_s);
    const QString title = displayTitle();
    if (!stationName.isEmpty() && stationName != title)
        return stationName;
    if (!originalFilename.isEmpty() && originalFilename != title)
        return originalFilename;
    return QString();
}

std::optional<std::chrono::milliseconds> Recording::duration() const
{
    if (!endedAt)
        return std::nullopt;
    // The difference is signed, so an end before the start gives a negative length. Qt compares
    // the two as instants, even when one is local and the other UTC.
    return std::chrono::milliseconds(startedAt.msecsTo(*endedAt));
}

} // namespace mirelune
