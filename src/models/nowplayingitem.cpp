/*
 * Builds now-playing items from local playback or from another device's report, and writes them as
 * JSON in a fixed member order. Reading keeps whatever could be understood, so an item can have
 * the type "radio" and no station; isRadio and isPodcast check both parts.
 */
#include "models/nowplayingitem.h"

#include "core/json.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

// Reads one inner object with the given fromJson, whose return type decides the type of the
// optional. A missing key, a value that is no object and a DecodingError all end as none, so one
// broken part does not lose the others.
template <class FromJson> auto innerOf(const QJsonObject &json, QStringView key, FromJson fromJson)
{
    using T = std::decay_t<decltype(fromJson(std::declval<const QJsonObject &>()))>;
    const QJsonValue value = json.value(key);
    if (!value.isObject())
        return std::optional<T>();
    try {
        return std::optional<T>(fromJson(value.toObject()));
    } catch (const DecodingError &) {
        return std::optional<T>();
    }
}

} // namespace

NowPlayingItem NowPlayingItem::radio(RadioStation station)
{
    NowPlayingItem item;
    item.type = kRadio;
    item.station = std::move(station);
    return item;
}

NowPlayingItem NowPlayingItem::podcast(PodcastEpisode episode, Podcast show)
{
    NowPlayingItem item;
    item.type = kPodcast;
    item.episode = std::move(episode);
    item.show = std::move(show);
    return item;
}

NowPlayingItem NowPlayingItem::fromJson(const QJsonObject &json)
{
    NowPlayingItem item;
    // A missing or non-text type becomes an empty string, which is neither radio nor podcast.
    item.type = json.value(u"type").toString();
    item.station = innerOf(json, u"station", &RadioStation::fromJson);
    item.episode = innerOf(json, u"episode", &PodcastEpisode::fromJson);
    item.show = innerOf(json, u"show", &Podcast::fromJson);
    return item;
}

OrderedJsonObject NowPlayingItem::toJson() const
{
    OrderedJsonObject out;
    out.insert(u"type"_s, type);
    if (station) {
        // The station supplies its fields as a list, so they are inserted one by one to keep their
        // order.
        OrderedJsonObject s;
        for (const auto &[key, value] : station->toJsonFields())
            s.insert(key, value);
        out.insert(u"station"_s, s);
    }
    if (episode)
        out.insert(u"episode"_s, episode->toJson());
    if (show)
        out.insert(u"show"_s, show->toJson());
    return out;
}

} // namespace mirelune
