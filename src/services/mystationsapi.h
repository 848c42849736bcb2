#pragma once

#include "models/radiostation.h"
#include "services/apibase.h"

#include <QJsonObject>
#include <QList>

#include <QCoroTask>

namespace mirelune {

// The user's own stations on the backend, and the backend's discovery of the streams behind a web site. Every
// call carries the access token this client was built with.
class MyStationsApi final : public ApiBase {
public:
    MyStationsApi(QString baseUrl, std::shared_ptr<HttpClient> client, std::optional<QString> token);

    QCoro::Task<QList<RadioStation>> list() const;
    // Both answer the record as the backend stored it (with its new `version`).
    QCoro::Task<RadioStation> create(RadioStation station) const;
    QCoro::Task<RadioStation> update(RadioStation station) const;
    // `delete` is a keyword, hence the longer name.
    QCoro::Task<> deleteStation(QString id) const;
    // The discovery reply: "streams" and "metadata", either possibly absent.
    QCoro::Task<QJsonObject> discoverStream(QString websiteUrl) const;

private:
    QUrl stationUri(const QString &id) const;
    QCoro::Task<RadioStation> store(QByteArray method, RadioStation station) const;
};

} // namespace mirelune
