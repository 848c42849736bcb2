/*
 * Forms backend requests and passes them to a shared HttpClient. A caller builds a URL with uri()
 * and awaits get() or send(), which add the default headers and a time limit; perform() takes a
 * ready request and fills in only a missing limit. None of the three looks at the status, so a 404
 * comes back as an ordinary response until the caller runs check() on it.
 */
#include "services/apibase.h"

#include "net/httpclientplain.h"

namespace mirelune {

namespace {

// A linear scan keeps the position of the first occurrence: a=1, b=2, a=3 ends as a=3, b=2.
void putQueryValue(QueryMap &map, const QString &name, const QString &value)
{
    for (auto &pair : map) {
        if (pair.first == name) {
            pair.second = value;
            return;
        }
    }
    map.append({name, value});
}

} // namespace

ApiBase::ApiBase(QString baseUrl, std::shared_ptr<HttpClient> client, std::optional<std::chrono::milliseconds> timeout,
                 std::optional<QString> token)
    : m_baseUrl(std::move(baseUrl)), m_client(client ? std::move(client) : std::make_shared<PlainHttpClient>()),
      m_timeout(timeout), m_token(std::move(token))
{}

QUrl ApiBase::uri(const QString &path, const QueryMap &query, const std::optional<QString> &session) const
{
    QueryMap pairs;
    for (const auto &[name, value] : query)
        putQueryValue(pairs, name, value);
    // This goes through the same replacement, so a "session" already in the query keeps its place
    // and takes this value.
    if (session && !hasToken())
        putQueryValue(pairs, QStringLiteral("session"), *session);

    // Plain concatenation: no slash is added or removed between the two parts. A query written in
    // the path survives only when there are no pairs, since setQuery() below replaces it.
    QUrl url(m_baseUrl + path, QUrl::TolerantMode);
    if (pairs.isEmpty()) {
        // A bare "?" at the end of the path is no query either.
        if (url.hasQuery() && url.query().isEmpty())
            url.setQuery(QString());
        return url;
    }
    // Every byte outside the unreserved set is percent-encoded, so "+", "&", "=" and spaces in values arrive
    // as they were meant under both URI and form decoding.
    QByteArray encoded;
    for (const auto &[name, value] : pairs) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(name);
        encoded += '=';
        encoded += QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return url;
}

HttpHeaders ApiBase::headers(const HttpHeaders &extra) const
{
    HttpHeaders out;
    out.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    if (hasToken())
        out.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *m_token);
    // Merged last so that a caller can override both defaults, including the authorization.
    out.merge(extra);
    return out;
}

QCoro::Task<HttpResponse> ApiBase::get(const QUrl &uri, const HttpHeaders &extra,
                                       std::optional<std::chrono::milliseconds> timeout) const
{
    HttpRequest request;
    request.method = QByteArrayLiteral("GET");
    request.url = uri;
    request.headers = headers(extra);
    request.timeout = timeout ? timeout : m_timeout;
    // The local copy lives in the coroutine frame and keeps the client alive while the request is
    // pending, even if this object goes away. Nothing after the co_await touches a member or a
    // reference parameter.
    std::shared_ptr<HttpClient> client = m_client;
    QCoro::Task<HttpResponse> sending = client->send(std::move(request));
    HttpResponse response = co_await std::move(sending);
    co_return response;
}

QCoro::Task<HttpResponse> ApiBase::send(const QByteArray &method, const QUrl &uri, const std::optional<QString> &body,
                                        std::optional<std::chrono::milliseconds> timeout,
                                        const HttpHeaders &extra) const
{
    HttpRequest request;
    request.method = method;
    request.url = uri;
    HttpHeaders extras;
    if (body)
        extras.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    // Merged after the content type, so a caller can replace it for a body that needs another one.
    extras.merge(extra);
    request.headers = headers(extras);
    if (body)
        request.body = body->toUtf8();
    request.timeout = timeout ? timeout : m_timeout;
    std::shared_ptr<HttpClient> client = m_client;
    QCoro::Task<HttpResponse> sending = client->send(std::move(request));
    HttpResponse response = co_await std::move(sending);
    co_return response;
}

QCoro::Task<HttpResponse> ApiBase::perform(HttpRequest request) const
{
    if (!request.timeout)
        request.timeout = m_timeout;
    std::shared_ptr<HttpClient> client = m_client;
    QCoro::Task<HttpResponse> sending = client->send(std::move(request));
    HttpResponse response = co_await std::move(sending);
    co_return response;
}

void ApiBase::check(const HttpResponse &response, bool includeBody)
{
    // Redirect statuses that reach this point throw as well, not just 4xx and 5xx.
    if (response.status >= 200 && response.status <= 299)
        return;
    QString message = QStringLiteral("HTTP ") + QString::number(response.status);
    if (includeBody)
        message += QStringLiteral(": ") + response.text();
    throw HttpStatusError(response.status, message);
}

} // namespace mirelune
