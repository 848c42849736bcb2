/*
 * Reads the station catalogue and reports clicks on stations. The list calls are thin: they put
 * together a path and a query and return the task of _getList, which adds the "/api/radio" prefix,
 * sends the request and decodes the array. places and station expect a single object, so they
 * write out the full path and do their own check and parsing. registerClick goes to the HTTP
 * client directly and logs a failed request instead of passing it on.
 */
#include "services/radioapi.h"

#include "core/logging.h"

namespace mirelune {

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes a value fit for one path segment: "drum/bass" becomes "drum%2Fbass" and does not add a
// level to the path.
QString encoded(const QString &segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

// Kept out of coroutine bodies: GCC 12 miscompiles initializer lists there.
QueryMap noResolve()
{
    return {{u"resolve"_s, u"false"_s}};
}

QueryMap page(int limit, int offset)
{
    return {{u"limit"_s, QString::number(limit)}, {u"offset"_s, QString::number(offset)}};
}

} // namespace

RadioApi::RadioApi(QString baseUrl, std::shared_ptr<HttpClient> client) : ApiBase(std::move(baseUrl), std::move(client))
{}

// T follows from the `fromJson` passed in, so callers never name it. The template is defined in
// this source file, so its callers have to stay here too; a call from elsewhere would find no
// definition to instantiate.
template <class T>
QCoro::Task<QList<T>> RadioApi::_getList(QString path, T (*fromJson)(const QJsonObject &),
                                         std::optional<QueryMap> query, std::optional<QString> token) const
{
    const QUrl url = uri(u"/api/radio"_s + path, query.value_or(QueryMap{}));
    HttpHeaders extra;
    // A missing and an empty token are treated alike: no header is sent, rather than a "Bearer"
    // with nothing after it.
    if (token && !token->isEmpty())
        extra.set(u"Authorization"_s, u"Bearer "_s + *token);
    // Nothing of this object is touched after the request is on its way.
    QCoro::Task<HttpResponse> fetching = get(url, extra);
    const HttpResponse response = co_await std::move(fetching);
    co_return decodeList(response, fromJson);
}

QCoro::Task<QList<RadioStation>> RadioApi::topVoted() const
{
    // The count of 50 is part of the path, so there is no paging query here.
    return _getList(u"/stations/topvote/50"_s, &RadioStation::fromJson, std::nullopt, std::nullopt);
}

QCoro::Task<QList<RadioStation>> RadioApi::stationsByCountry(QString code, int limit, int offset) const
{
    // This is no coroutine: path and query are finished before the return and then belong to the
    // coroutine of _getList, so nothing refers to this call's arguments while the reply is
    // awaited.
    return _getList(u"/stations/bycountry/"_s + encoded(code), &RadioStation::fromJson, page(limit, offset),
                    std::nullopt);
}

QCoro::Task<QList<RadioStation>> RadioApi::stationsByTag(QString tag, int limit, int offset) const
{
    return _getList(u"/stations/bytag/"_s + encoded(tag), &RadioStation::fromJson, page(limit, offset), std::nullopt);
}

QCoro::Task<QList<RadioStation>> RadioApi::stationsByPlace(PlaceRef place, int limit, int offset) const
{
    // The place's own parameters come first, and limit and offset are appended to them as two more
    // pairs.
    QueryMap query = place.queryParams();
    query.append(page(limit, offset));
    return _getList(u"/stations/byplace"_s, &RadioStation::fromJson, std::move(query), std::nullopt);
}

QCoro::Task<QList<RadioStation>> RadioApi::searchStations(std::optional<QString> token, int limit, int offset,
                                                          QString text) const
{
    QueryMap query = page(limit, offset);
    // Without a text the search still runs, just with no "q": only limit and offset are sent.
    if (!text.isEmpty())
        query.append({u"q"_s, text});
    return _getList(u"/stations/search"_s, &RadioStation::fromJson, std::move(query), std::move(token));
}

QCoro::Task<QList<RadioStation>> RadioApi::similarStations(QString id, std::optional<QString> token, int limit,
                                                           int offset) const
{
    // The token is moved into the coroutine of _getList, which sends it as a header and not in the
    // address.
    return _getList(u"/stations/"_s + encoded(id) + u"/similar"_s, &RadioStation::fromJson, page(limit, offset),
                    std::move(token));
}

QCoro::Task<QList<RadioCountry>> RadioApi::countries() const
{
    return _getList(u"/countries"_s, &RadioCountry::fromJson, std::nullopt, std::nullopt);
}

QCoro::Task<QList<RadioTag>> RadioApi::tags() const
{
    return _getList(u"/tags"_s, &RadioTag::fromJson, std::nullopt, std::nullopt);
}

QCoro::Task<PlaceNode> RadioApi::places(QString cc, std::optional<QString> region) const
{
    // "DE" alone gives "/api/radio/places/DE"; with the region "Bavaria" it becomes
    // "/api/radio/places/DE/Bavaria". Only the presence of a region is tested, so callers pass
    // none, not an empty string, to ask for the country.
    QString path = u"/api/radio/places/"_s + encoded(cc);
    if (region)
        path += u"/"_s + encoded(*region);
    const QUrl target = uri(path);
    QCoro::Task<HttpResponse> fetching = get(target);
    const HttpResponse response = co_await std::move(fetching);
    // Comes before the parsing so that a failed status is reported as such and not as a malformed
    // object.
    check(response);
    co_return PlaceNode::fromJson(json::parseObject(response.body));
}

QCoro::Task<RadioStation> RadioApi::station(QString id) const
{
    // The id goes in as given; administrators look up ids that the catalogue itself produced.
    const QUrl target = uri(u"/api/radio/stations/"_s + id, noResolve());
    QCoro::Task<HttpResponse> fetching = get(target);
    const HttpResponse response = co_await std::move(fetching);
    check(response);
    co_return RadioStation::fromJson(json::parseObject(response.body));
}

QCoro::Task<> RadioApi::registerClick(QString id) const
{
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    // The segment here is "station", not "stations" as in the lookup above; the two are separate
    // endpoints.
    request.url = uri(u"/api/radio/station/"_s + id + u"/click"_s);
    // The copy keeps the client alive until the request is over, even if this object is gone by
    // then.
    std::shared_ptr<HttpClient> httpClient = client();
    try {
        // Both the start of the request and the wait for it lie inside the try, so an error from
        // either ends in the log. The response is dropped, so a failed status that comes back as a
        // normal reply goes unnoticed.
        QCoro::Task<HttpResponse> sending = httpClient->send(std::move(request));
        co_await std::move(sending);
    } catch (const std::exception &error) {
        qCDebug(lcRadio) << "click report failed:" << error.what();
    }
}

} // namespace mirelune
