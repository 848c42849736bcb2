#pragma once

#include "core/orderedjsonobject.h"
#include "models/podcast.h"
#include "models/podcastepisode.h"

#include <QJsonObject>
#include <QList>

namespace mirelune {

// A feed as the backend reads it before anyone subscribes: the show and its episodes.
struct PodcastPreview {
    Podcast show;
    // In the order received.
    QList<PodcastEpisode> episodes;

    // "show" must be an object; absent or null "episodes" gives none, and each episode must be an object.
    static PodcastPreview fromJson(const QJsonObject &json);
    OrderedJsonObject toJson() const;

    bool operator==(const PodcastPreview &) const = default;
};

} // namespace mirelune
