#pragma once

#include "core/orderedjsonobject.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace mirelune {

// The backend's stored listening position of one episode for the signed-in user.
struct EpisodeProgress {
    QString episodeId;
    qint64 positionSeconds = 0;
    // The length reported with the position.
    std::optional<qint64> durationSeconds;
    bool completed = false;

    // "completed" counts only as the JSON value true; any other value, even the text "true", is false.
    static EpisodeProgress fromJson(const QJsonObject &json);
    OrderedJsonObject toJson() const;

    // Position over duration clamped to 0..1; none without a positive duration.
    std::optional<double> fraction() const;

    bool operator==(const EpisodeProgress &) const = default;
};

} // namespace mirelune
