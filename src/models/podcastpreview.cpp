/*
 * Reads and writes a feed preview by delegating to the show's and the episodes' own converters.
 */
#include "models/podcastpreview.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

PodcastPreview PodcastPreview::fromJson(const QJsonObject &json)
{
    const std::optional<QJsonObject> show = json::optObject(json, u"show");
    // The show is mandatory, so its absence throws here instead of producing a preview with a
    // blank show.
    if (!show)
        throw DecodingError(u"Invalid JSON for \"show\": expected object, got nothing"_s);
    // An error thrown by one episode's reader is not caught here.
    return PodcastPreview{Podcast::fromJson(*show), json::list(json, u"episodes", &PodcastEpisode::fromJson)};
}

OrderedJsonObject PodcastPreview::toJson() const
{
    QList<OrderedJsonObject> list;
    list.reserve(episodes.size());
    for (const PodcastEpisode &episode : episodes)
        list.append(episode.toJson());
    OrderedJsonObject out;
    out.insert(u"show"_s, show.toJson());
    out.insert(u"episodes"_s, list);
    return out;
}

} // namespace mirelune
