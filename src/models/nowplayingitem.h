#pragma once

#include "core/orderedjsonobject.h"
#include "models/podcast.h"
#include "models/podcastepisode.h"
#include "models/radiostation.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace mirelune {

// What a device plays, as it goes into the now-playing report: a station, or an episode with its show.
// Reports come from the user's other devices, which may be newer, so reading accepts any type and missing
// or unreadable inner objects; what to do with such an item is the reader's decision.
struct NowPlayingItem {
    static inline const QString kRadio = QStringLiteral("radio");
    static inline const QString kPodcast = QStringLiteral("podcast");

    // "radio", "podcast", or whatever another device sent.
    QString type;
    std::optional<RadioStation> station;
    std::optional<PodcastEpisode> episode;
    std::optional<Podcast> show;

    static NowPlayingItem radio(RadioStation station);
    static NowPlayingItem podcast(PodcastEpisode episode, Podcast show);

    // Never throws.
    static NowPlayingItem fromJson(const QJsonObject &json);
    // "type", then "station", or "episode" and "show", each written only when present.
    OrderedJsonObject toJson() const;

    bool isRadio() const { return type == kRadio && station.has_value(); }
    bool isPodcast() const { return type == kPodcast && episode.has_value() && show.has_value(); }
};

} // namespace mirelune
