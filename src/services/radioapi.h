#pragma once

#include "models/placenode.h"
#include "models/placeref.h"
#include "models/radiocountry.h"
#include "models/radiostation.h"
#include "models/radiotag.h"
#include "services/apibase.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace mirelune {

// The station catalogue under "/api/radio". Built without a token of its own: the calls that need the
// user's token take it per call, and the auth client adds its own where the backend expects it.
class RadioApi : public ApiBase {
public:
    RadioApi(QString baseUrl, std::shared_ptr<HttpClient> client);

    QCoro::Task<QList<RadioStation>> topVoted() const;
    QCoro::Task<QList<RadioStation>> stationsByCountry(QString code, int limit, int offset) const;
    QCoro::Task<QList<RadioStation>> stationsByTag(QString tag, int limit, int offset) const;
    QCoro::Task<QList<RadioStation>> stationsByPlace(PlaceRef place, int limit, int offset) const;
    QCoro::Task<QList<RadioStation>> searchStations(std::optional<QString> token, int limit, int offset,
                                                    QString text) const;
    QCoro::Task<QList<RadioStation>> similarStations(QString id, std::optional<QString> token, int limit,
                                                     int offset) const;
    QCoro::Task<QList<RadioCountry>> countries() const;
    QCoro::Task<QList<RadioTag>> tags() const;

    // The regions of a country, or the cities of a region.
    QCoro::Task<PlaceNode> places(QString cc, std::optional<QString> region) const;
    QCoro::Task<RadioStation> station(QString id) const;
    // Fire and forget: nothing is checked and no failure escapes.
    QCoro::Task<> registerClick(QString id) const;

private:
    template <class T>
    QCoro::Task<QList<T>> _getList(QString path, T (*fromJson)(const QJsonObject &), std::optional<QueryMap> query,
                                   std::optional<QString> token) const;
};

} // namespace mirelune
