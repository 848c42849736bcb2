/*
 * Asks the backend to mirror live stations over HLS, keeps such mirrors and relay sessions alive,
 * and builds the address for playing through the relay. The coroutines each send a POST and pass
 * the reply to check(); only hlsStart reads a result from it. relayUrl makes no request and just
 * returns a string. A session id given to it goes out as "sid", the name under which
 * relayKeepalive posts it, so both must be given the same id.
 */
#include "services/proxyapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace mirelune {

namespace {

// Going through QJsonDocument escapes quotes and backslashes in the values; a sid of a1 gives
// {"sid":"a1"}, without spaces or line breaks.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// No timeout is set for the client as a whole; hlsStart and hlsPrefetch bring their own with each
// call.
ProxyApi::ProxyApi(QString baseUrl, std::shared_ptr<HttpClient> client, std::optional<QString> token)
    : ApiBase(std::move(baseUrl), std::move(client), std::nullopt, std::move(token))
{}

QCoro::Task<HlsStartResult> ProxyApi::hlsStart(std::optional<QString> token, QString stationUrl) const
{
    const QUrl target = uri(QStringLiteral("/api/radio/hls/start"), {}, token);
    const QString body = compact(QJsonObject{{QStringLiteral("url"), stationUrl}});
    QCoro::Task<HttpResponse> sending = send("POST", target, body, std::chrono::milliseconds(kStartTimeout));
    const HttpResponse response = co_await std::move(sending);
    // The extra argument puts the reply's body into the error message; the other calls here leave
    // it out.
    check(response, true);
    co_return HlsStartResult::fromJson(json::parseObject(response.body));
}

QCoro::Task<> ProxyApi::hlsKeepalive(std::optional<QString> token, QString stationKey) const
{
    // The key is the server's; encoded so that it can only ever name one path segment.
    const QString path = QStringLiteral("/api/radio/hls/") + QString::fromLatin1(QUrl::toPercentEncoding(stationKey)) +
                         QStringLiteral("/keepalive");
    const QUrl target = uri(path, {}, token);
    QCoro::Task<HttpResponse> sending = send("POST", target);
    const HttpResponse response = co_await std::move(sending);
    check(response);
}

QCoro::Task<> ProxyApi::hlsPrefetch(std::optional<QString> token, QStringList urls) const
{
    // Returns before the address is built, so an empty list costs no request.
    if (urls.isEmpty())
        co_return;
    const QUrl target = uri(QStringLiteral("/api/radio/hls/prefetch"), {}, token);
    const QString body = compact(QJsonObject{{QStringLiteral("urls"), QJsonArray::fromStringList(urls)}});
    QCoro::Task<HttpResponse> sending = send("POST", target, body, std::chrono::milliseconds(kPrefetchTimeout));
    const HttpResponse response = co_await std::move(sending);
    check(response);
}

QString ProxyApi::relayUrl(const QString &token, const QString &stationUrl,
                           const std::optional<QString> &sessionId) const
{
    // The engine fetches this itself, so the token travels in the query whatever this client holds.
    QByteArray query = "url=" + QUrl::toPercentEncoding(stationUrl) + "&session=" + QUrl::toPercentEncoding(token);
    // A missing id leaves "sid" out, while an empty one still adds "&sid=". Encoding turns a "&"
    // inside a value into "%26", so it cannot start a new parameter.
    if (sessionId)
        query += "&sid=" + QUrl::toPercentEncoding(*sessionId);
    QUrl url(baseUrl() + QStringLiteral("/api/radio/relay"), QUrl::TolerantMode);
    // The query is already percent-encoded, so it is set in strict mode and not subjected to
    // tolerant correction.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    // The default format of toString would show some escapes, such as spaces, decoded; the engine
    // needs them encoded.
    return url.toString(QUrl::FullyEncoded);
}

QCoro::Task<> ProxyApi::relayKeepalive(std::optional<QString> token, QString sessionId) const
{
    const QUrl target = uri(QStringLiteral("/api/radio/relay/keepalive"), {}, token);
    const QString body = compact(QJsonObject{{QStringLiteral("sid"), sessionId}});
    QCoro::Task<HttpResponse> sending = send("POST", target, body);
    const HttpResponse response = co_await std::move(sending);
    check(response);
}

} // namespace mirelune
