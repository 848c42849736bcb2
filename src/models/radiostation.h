#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace mirelune {

// Replacements for RadioStation::copyWith; unset fields are kept.
struct RadioStationChanges {
    std::optional<QString> name = std::nullopt;
    std::optional<QString> url = std::nullopt;
    std::optional<QString> urlResolved = std::nullopt;
    std::optional<QString> favicon = std::nullopt;
    std::optional<QString> homepage = std::nullopt;
    std::optional<QString> country = std::nullopt;
    std::optional<QString> countrycode = std::nullopt;
    std::optional<QString> tags = std::nullopt;
    std::optional<QString> codec = std::nullopt;
    std::optional<int> bitrate = std::nullopt;
    std::optional<QString> description = std::nullopt;
};

// One station of the catalogue, or one of the user's own stations (those carry a `version`).
// There is deliberately no value equality.
struct RadioStation {
    QString stationuuid;
    QString name;
    // The stream URL as entered.
    QString url;
    // The stream URL after redirects and playlists.
    QString urlResolved;
    QString favicon;
    QString homepage;
    QString country;
    // ISO 3166-1 alpha-2.
    QString countrycode;
    QString city;
    QString region;
    // ISO 3166-2 subdivision code.
    QString iso31662;
    // Comma separated.
    QString tags;
    QString codec;
    // kbit/s
    int bitrate = 0;
    QString description;
    // The backend's revision of one of the user's own stations; none for catalogue stations.
    std::optional<QString> version = std::nullopt;

    static RadioStation fromJson(const QJsonObject &json);
    // The backend's keys; empty city, region and subdivision and an absent version are left out.
    QJsonObject toJson() const;
    // The same fields in the backend's order ("stationuuid" first, "version" last).
    QList<std::pair<QString, QJsonValue>> toJsonFields() const;
    // Compact JSON text in that order.
    QByteArray toJsonText() const;
    // Keeps `stationuuid`, `city`, `region`, `iso31662` and `version` whatever is given.
    RadioStation copyWith(const RadioStationChanges &changes) const;

    // What to play or record: the resolved URL when known, else the URL as entered.
    QString playUrl() const;
    QStringList tagList() const;
    // City, region, country without the empty ones, the ones named in `omit` and repeats, joined with ", ".
    QString placeLabelOmitting(const QStringList &omit) const;
    QString placeLabel() const { return placeLabelOmitting({}); }
};

} // namespace mirelune
