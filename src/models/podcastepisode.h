#pragma once

#include "core/orderedjsonobject.h"
#include "models/transcriptref.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace mirelune {

// One episode of a show.
struct PodcastEpisode {
    QString episodeId;
    QString showId;
    QString title;
    // Show notes.
    QString description;
    // The audio enclosure, played directly.
    QString audioUrl;
    // Declared length.
    std::optional<qint64> durationSeconds;
    // Empty: use the show's artwork.
    QString imageUrl;
    std::optional<QDateTime> publishedAt;
    // Only refs with a URL, in the order received.
    QList<TranscriptRef> transcripts;

    // Transcript entries that are not objects are skipped and refs without a URL dropped: a feed's odd
    // transcript does not cost the whole episode.
    static PodcastEpisode fromJson(const QJsonObject &json);
    // The backend's order; "transcripts" only when there are some, no duration or time written as null.
    OrderedJsonObject toJson() const;

    // "42m" or "1h 05m" (seconds dropped); none without a positive duration.
    std::optional<QString> durationLabel() const;

    bool operator==(const PodcastEpisode &) const = default;
};

} // namespace mirelune
