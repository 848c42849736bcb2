#pragma once

#include <QJsonObject>
#include <QString>

namespace mirelune {

// A country of the catalogue with its number of stations.
struct RadioCountry {
    QString name;
    // Upper case.
    QString countrycode;
    int stationcount = 0;

    static RadioCountry fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
};

} // namespace mirelune
