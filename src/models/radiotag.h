#pragma once

#include <QJsonObject>
#include <QString>

namespace mirelune {

// A tag of the catalogue with its number of stations.
struct RadioTag {
    QString name;
    int stationcount = 0;

    static RadioTag fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
};

} // namespace mirelune
