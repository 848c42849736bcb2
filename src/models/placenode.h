#pragma once

#include "models/placechild.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace mirelune {

// The children of a country or a region, as the backend lists them.
struct PlaceNode {
    QString name;
    // Stations in the whole place.
    int stationcount = 0;
    QList<PlaceChild> children;
    // Stations that belong to no child (no region in a country, no city in a region).
    int other = 0;

    static PlaceNode fromJson(const QJsonObject &json);
};

} // namespace mirelune
