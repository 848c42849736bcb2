/*
 * Lists, stores and deletes the user's stations and asks the backend to find a site's streams.
 * Each call builds its address with the token, awaits the reply, and then checks or decodes it.
 * Creating and updating share one path and differ only in the HTTP method.
 */
#include "services/mystationsapi.h"

#include <QJsonDocument>

namespace mirelune {

MyStationsApi::MyStationsApi(QString baseUrl, std::shared_ptr<HttpClient> client, std::optional<QString> token)
    : ApiBase(std::move(baseUrl), std::move(client), std::nullopt, std::move(token))
{}

// For example, the id a/b is encoded as a%2Fb, so its slash doesn't split the path.
QUrl MyStationsApi::stationUri(const QString &id) const
{
    // Encoded so that an id can only ever name one path segment.
    return uri(QStringLiteral("/api/my-stations/") + QString::fromLatin1(QUrl::toPercentEncoding(id)), {}, token());
}

QCoro::Task<QList<RadioStation>> MyStationsApi::list() const
{
    const QUrl target = uri(QStringLiteral("/api/my-stations"), {}, token());
    QCoro::Task<HttpResponse> getting = get(target);
    const HttpResponse response = co_await std::move(getting);
    co_return decodeList(response, &RadioStation::fromJson);
}

// The address comes from the station's own stationuuid, so that must be set for a create too.
QCoro::Task<RadioStation> MyStationsApi::store(QByteArray method, RadioStation station) const
{
    const QUrl target = stationUri(station.stationuuid);
    const QString body = QString::fromUtf8(station.toJsonText());
    QCoro::Task<HttpResponse> sending = send(method, target, body);
    const HttpResponse response = co_await std::move(sending);
    check(response);
    // Built from the reply, not from the argument, so callers should go on with the returned
    // record.
    co_return RadioStation::fromJson(json::parseObject(response.body));
}

QCoro::Task<RadioStation> MyStationsApi::create(RadioStation station) const
{
    // PUT creates and POST updates. Moving the station into a by-value parameter lets the
    // coroutine own it after this function returns.
    return store("PUT", std::move(station));
}

QCoro::Task<RadioStation> MyStationsApi::update(RadioStation station) const
{
    return store("POST", std::move(station));
}

QCoro::Task<> MyStationsApi::deleteStation(QString id) const
{
    const QUrl target = stationUri(id);
    QCoro::Task<HttpResponse> sending = send("DELETE", target);
    const HttpResponse response = co_await std::move(sending);
    // The reply's body is ignored; passing this check is the only sign of success.
    check(response);
}

QCoro::Task<QJsonObject> MyStationsApi::discoverStream(QString websiteUrl) const
{
    const QUrl target = uri(QStringLiteral("/api/radio/discover-stream"), {}, token());
    // Going through QJsonObject escapes quotes and backslashes in the typed address.
    const QString body = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("url"), websiteUrl}}).toJson(QJsonDocument::Compact));
    QCoro::Task<HttpResponse> sending = send("POST", target, body);
    const HttpResponse response = co_await std::move(sending);
    check(response);
    co_return json::parseObject(response.body);
}

} // namespace mirelune
