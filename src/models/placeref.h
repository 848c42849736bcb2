#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace mirelune {

// Names a country, one of its regions, or one city of a region. Used as a family key, so it compares by value.
struct PlaceRef {
    // Upper-case two-letter country code.
    QString cc;
    // None for the whole country, an upper-case subdivision code, or "-" for the stations without a region.
    std::optional<QString> region;
    // None for the whole country or region, a city name, or "-" for the stations without a city.
    std::optional<QString> city;

    bool operator==(const PlaceRef &) const = default;

    bool isRegion() const;
    // A whole country or a region has a place tree; a city or a "-" bucket only has a station list.
    bool canDrill() const;
    // Same country; the given region (or this one's when none is given) and the given city.
    PlaceRef child(const std::optional<QString> &childRegion = std::nullopt,
                   const std::optional<QString> &childCity = std::nullopt) const;
    // "cc", then "region" and "city" when present, in that order.
    QList<std::pair<QString, QString>> queryParams() const;
    QString toString() const;

    // The place named by a route such as "/browse/de/DE-BY/M%C3%BCnchen", or none.
    static std::optional<PlaceRef> fromRoute(const QString &routeName);
};

size_t qHash(const PlaceRef &place, size_t seed = 0) noexcept;

} // namespace mirelune
