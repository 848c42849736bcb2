#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace mirelune {

// One region or city below a place. A child with a `code` is a region, one without is a city.
struct PlaceChild {
    // Subdivision code of a region child.
    std::optional<QString> code;
    // City key of a city child.
    std::optional<QString> city;
    QString name;
    // The kind of region as the backend names it ("State", "Province", ...).
    std::optional<QString> type;
    int stationcount = 0;

    bool isRegion() const { return code.has_value(); }

    static PlaceChild fromJson(const QJsonObject &json);
};

} // namespace mirelune
