/*
 * Reads and writes podcast episodes as JSON and formats their length for display. Reading walks
 * the members once and hands each known key to a single-value reader; unknown keys are ignored and
 * missing ones keep the record's defaults. Transcripts have their own lenient reader, and writing
 * puts them back only when some survived it.
 */
#include "models/podcastepisode.h"

#include "core/json.h"

#include <QJsonArray>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

// Lenient about single entries but strict about the container: absent or null gives an empty list,
// while any other value that is not a list throws and so fails the whole episode.
QList<TranscriptRef> transcriptsOf(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return {};
    if (!value.isArray())
        throw DecodingError(u"Invalid JSON for \"transcripts\": expected list"_s);
    const QJsonArray array = value.toArray();
    QList<TranscriptRef> out;
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            continue;
        TranscriptRef ref = TranscriptRef::fromJson(element.toObject());
        if (!ref.url.isEmpty())
            out.append(std::move(ref));
    }
    return out;
}

// Folds "no text" into an empty string, since the episode's text fields have no separate state for
// absent.
QString textOf(QStringView key, const QJsonValue &value)
{
    return json::optTextValue(key, value).value_or(QString());
}

} // namespace

PodcastEpisode PodcastEpisode::fromJson(const QJsonObject &json)
{
    // One walk over the members: a show's episode list can hold thousands of records.
    PodcastEpisode e;
    // Members arrive in the object's own order, so no branch may depend on another key having been
    // read before.
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == u"episode_id")
            e.episodeId = textOf(key, value);
        else if (key == u"show_id")
            e.showId = textOf(key, value);
        else if (key == u"title")
            e.title = textOf(key, value);
        else if (key == u"description")
            e.description = textOf(key, value);
        else if (key == u"audio_url")
            e.audioUrl = textOf(key, value);
        else if (key == u"duration_seconds")
            e.durationSeconds = json::optTruncatedValue(key, value);
        else if (key == u"image_url")
            e.imageUrl = textOf(key, value);
        else if (key == u"published_at")
            e.publishedAt = json::optTimeValue(value);
        else if (key == u"transcripts")
            e.transcripts = transcriptsOf(value);
    }
    return e;
}

OrderedJsonObject PodcastEpisode::toJson() const
{
    OrderedJsonObject out;
    out.insert(u"episode_id"_s, episodeId);
    out.insert(u"show_id"_s, showId);
    out.insert(u"title"_s, title);
    out.insert(u"audio_url"_s, audioUrl);
    out.insert(u"description"_s, description);
    out.insert(u"duration_seconds"_s, durationSeconds ? QJsonValue(*durationSeconds) : QJsonValue());
    out.insert(u"image_url"_s, imageUrl);
    // An empty list leaves the key out altogether, unlike the duration and the time, whose keys
    // are kept with null.
    if (!transcripts.isEmpty()) {
        QList<OrderedJsonObject> refs;
        refs.reserve(transcripts.size());
        for (const TranscriptRef &ref : transcripts)
            refs.append(ref.toJson());
        out.insert(u"transcripts"_s, refs);
    }
    out.insert(u"published_at"_s, publishedAt ? QJsonValue(json::timeText(*publishedAt)) : QJsonValue());
    return out;
}

// Splits the seconds by whole division: 3,900 gives 1 hour and 300 left over, so "1h 05m". Below
// an hour only the minutes appear, and 59 seconds becomes "0m".
std::optional<QString> PodcastEpisode::durationLabel() const
{
    if (!durationSeconds || *durationSeconds <= 0)
        return std::nullopt;
    const qint64 hours = *durationSeconds / 3600;
    const qint64 minutes = (*durationSeconds % 3600) / 60;
    if (hours == 0)
        return QString::number(minutes) + u'm';
    // Pads the minutes to two digits with zeros, which the form without hours does not do.
    return QString::number(hours) + u"h "_s + QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) + u'm';
}

} // namespace mirelune
