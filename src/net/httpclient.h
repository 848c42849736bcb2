#pragma once

#include "core/apperror.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

class QHttpMultiPart;
class QIODevice;

namespace mirelune {

// Ordered header list with case-insensitive names, as HTTP treats them.
class HttpHeaders {
public:
    using Entry = std::pair<QString, QString>;

    HttpHeaders() = default;
    // Later entries replace earlier ones of the same name.
    HttpHeaders(std::initializer_list<Entry> entries);

    std::optional<QString> value(QStringView name) const;
    bool contains(QStringView name) const { return value(name).has_value(); }
    // Replaces the first header of that name in place (dropping further ones), or appends.
    void set(const QString &name, const QString &value);
    // Appends without replacing (responses may repeat a header).
    void add(const QString &name, const QString &value);
    void remove(QStringView name);
    // set() for every entry of `other`, in its order.
    void merge(const HttpHeaders &other);

    // By value (shared, cheap), so iterating the headers of a temporary is safe.
    QList<Entry> entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool operator==(const HttpHeaders &) const = default;

private:
    QList<Entry> m_entries;
};

struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    HttpHeaders headers;
    // A body held whole in memory; such a request can be sent again.
    QByteArray body;
    // Streamed bodies (a file, a multipart form) are read once and cannot be repeated.
    std::shared_ptr<QIODevice> bodyDevice;
    std::shared_ptr<QHttpMultiPart> multipart;
    // Limit for the whole exchange, redirects included; none means no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // Largest body accepted, checked while it arrives; a longer one aborts the exchange with
    // ResponseTooLargeError. None means no limit.
    std::optional<qint64> maxBodyBytes;
    // Sent at most once: when the connection drops before the answer, the exchange fails instead of being sent
    // again on a new connection (for requests that are not idempotent, such as a token request). In-memory
    // bodies only.
    bool sendOnce = false;

    // Whether the request can be sent a second time with the same body (an in-memory body or none).
    bool repeatable() const { return !bodyDevice && !multipart; }
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    // Where the answer came from, after redirects.
    QUrl url;

    // The body decoded as UTF-8.
    QString text() const { return QString::fromUtf8(body); }
};

// A response body over the request's maxBodyBytes.
class ResponseTooLargeError : public AppError {
public:
    using AppError::AppError;
};

// What every backend client sends its requests through. A network failure throws AppError with the
// transport's message; a request over its time limit throws TimeoutError, a body over its size limit
// ResponseTooLargeError. Any HTTP status is a response.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    // Aborts outstanding requests; later sends fail.
    virtual void close() = 0;
};

} // namespace mirelune
