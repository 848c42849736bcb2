/*
 * Converts a podcast show between the backend's JSON and the Podcast record. Reading and writing
 * use the same ten keys, so a key renamed in one function has to be renamed in the other. Reading
 * goes through the shared JSON helpers, while writing fills an ordered object because the key
 * order matters there.
 */
#include "models/podcast.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

Podcast Podcast::fromJson(const QJsonObject &json)
{
    Podcast p;
    p.showId = json::text(json, u"show_id");
    p.feedUrl = json::text(json, u"feed_url");
    p.title = json::text(json, u"title");
    p.author = json::text(json, u"author");
    p.description = json::text(json, u"description");
    p.imageUrl = json::text(json, u"image_url");
    p.homepage = json::text(json, u"homepage");
    p.categories = json::text(json, u"categories");
    p.episodeCount = json::truncated(json, u"episode_count");
    p.lastPublishedAt = json::optTime(json, u"last_published_at");
    return p;
}

OrderedJsonObject Podcast::toJson() const
{
    OrderedJsonObject out;
    out.insert(u"show_id"_s, showId);
    out.insert(u"feed_url"_s, feedUrl);
    out.insert(u"title"_s, title);
    out.insert(u"author"_s, author);
    out.insert(u"description"_s, description);
    out.insert(u"image_url"_s, imageUrl);
    out.insert(u"homepage"_s, homepage);
    out.insert(u"categories"_s, categories);
    out.insert(u"episode_count"_s, episodeCount);
    // A default QJsonValue is null, so the key stays present even when the time is unknown.
    out.insert(u"last_published_at"_s, lastPublishedAt ? QJsonValue(json::timeText(*lastPublishedAt)) : QJsonValue());
    return out;
}

} // namespace mirelune
