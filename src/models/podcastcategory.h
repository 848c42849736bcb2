#pragma once

#include "core/orderedjsonobject.h"

#include <QJsonObject>
#include <QString>

namespace mirelune {

// A podcast category. Categories are known by name everywhere; the backend's numeric id is checked and dropped.
struct PodcastCategory {
    QString name;

    static PodcastCategory fromJson(const QJsonObject &json);
    OrderedJsonObject toJson() const;

    bool operator==(const PodcastCategory &) const = default;
};

} // namespace mirelune
