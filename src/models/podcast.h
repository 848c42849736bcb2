#pragma once

#include "core/orderedjsonobject.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace mirelune {

// A show of the podcast catalogue, or one found by feed URL that the catalogue does not hold yet.
struct Podcast {
    // The backend's id; empty for a show that is not in the catalogue.
    QString showId;
    // The show's RSS feed; also names a show that has no id yet.
    QString feedUrl;
    QString title;
    QString author;
    QString description;
    // Empty: no artwork.
    QString imageUrl;
    QString homepage;
    // One text, not a list.
    QString categories;
    // Episodes the backend knows of.
    qint64 episodeCount = 0;
    // When the newest episode was published.
    std::optional<QDateTime> lastPublishedAt;

    static Podcast fromJson(const QJsonObject &json);
    // All ten keys in the backend's order; no publication time is written as null.
    OrderedJsonObject toJson() const;

    bool operator==(const Podcast &) const = default;
};

} // namespace mirelune
