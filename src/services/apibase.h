#pragma once

#include "core/apperror.h"
#include "core/json.h"
#include "net/httpclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace mirelune {

// Query values in the order they go on the URI; a repeated name replaces the earlier value in place.
// GCC 12 rejects a braced list inside a co_await expression ("array used as initializer"): build the map in a
// local variable first, then `co_await get(uri(path, query))`.
using QueryMap = QList<std::pair<QString, QString>>;

// A status outside 200..299, as `ApiBase::check` reports it.
class HttpStatusError : public AppError {
public:
    HttpStatusError(int status, QString message) : AppError(std::move(message)), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// Common base of the backend clients: how a request URI is formed, which headers go with it, how long it
// may take, how a failed status becomes an error and how a JSON list reply is decoded.
class ApiBase {
public:
    virtual ~ApiBase() = default;
    ApiBase(const ApiBase &) = default;
    ApiBase &operator=(const ApiBase &) = default;
    ApiBase(ApiBase &&) = default;
    ApiBase &operator=(ApiBase &&) = default;

    const QString &baseUrl() const { return m_baseUrl; }
    const std::shared_ptr<HttpClient> &client() const { return m_client; }
    std::optional<std::chrono::milliseconds> timeout() const { return m_timeout; }
    const std::optional<QString> &token() const { return m_token; }
    // An empty token counts as none: it would only produce a useless "Bearer " header.
    bool hasToken() const { return m_token && !m_token->isEmpty(); }

    // Base URL + path, with the query pairs in order and "session" last when this client has no token.
    // No query pairs means no query part at all.
    QUrl uri(const QString &path, const QueryMap &query = {}, const std::optional<QString> &session = {}) const;
    // "Accept", then "Authorization" when there is a token, then `extra` (replacing same-named headers).
    HttpHeaders headers(const HttpHeaders &extra = {}) const;

    // GET with the client's time limit unless `timeout` is given.
    QCoro::Task<HttpResponse> get(const QUrl &uri, const HttpHeaders &extra = {},
                                  std::optional<std::chrono::milliseconds> timeout = {}) const;
    // Any method; a body is JSON text sent as UTF-8 with "Content-Type: application/json".
    QCoro::Task<HttpResponse> send(const QByteArray &method, const QUrl &uri, const std::optional<QString> &body = {},
                                   std::optional<std::chrono::milliseconds> timeout = {},
                                   const HttpHeaders &extra = {}) const;
    // For requests the helpers above cannot express (streamed or multipart bodies): sends through the client,
    // applying the client's time limit when the request has none. The caller sets the headers.
    QCoro::Task<HttpResponse> perform(HttpRequest request) const;

    // Throws HttpStatusError "HTTP <code>" (or "HTTP <code>: <body>") unless the status is 200..299.
    static void check(const HttpResponse &response, bool includeBody = false);

    // Checks the response, then decodes a JSON array of objects with `fromJson`, in order.
    template <class FromJson> static auto decodeList(const HttpResponse &response, FromJson fromJson)
    {
        using T = std::decay_t<decltype(fromJson(std::declval<const QJsonObject &>()))>;
        check(response);
        const QJsonArray array = json::parseArray(response.body);
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            out.append(fromJson(json::elementObject(array, i)));
        return out;
    }

protected:
    // `client` none means a fresh PlainHttpClient of this client's own.
    explicit ApiBase(QString baseUrl, std::shared_ptr<HttpClient> client = nullptr,
                     std::optional<std::chrono::milliseconds> timeout = {}, std::optional<QString> token = {});

private:
    QString m_baseUrl;
    std::shared_ptr<HttpClient> m_client;
    std::optional<std::chrono::milliseconds> m_timeout;
    std::optional<QString> m_token;
};

} // namespace mirelune
