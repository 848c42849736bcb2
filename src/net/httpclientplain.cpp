#include "net/httpclientplain.h"

#include "core/apperror.h"
#include "core/clock.h"

#include <QHttpMultiPart>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cstring>

#include <QCoroNetworkReply>

namespace mirelune {

struct PlainHttpClient::Shared {
    QNetworkAccessManager manager;
    std::shared_ptr<Clock> clock;
    bool closed = false;
    QList<QPointer<QNetworkReply>> outstanding;
};

namespace {

using namespace std::chrono_literals;

// Aborting from the event loop rather than from inside a timer callback or a dispose callback: the awaiting
// coroutine resumes on abort and may end, destroying the timer handle whose callback is still running.
void abortLater(QNetworkReply *reply)
{
    if (!reply)
        return;
    QMetaObject::invokeMethod(
        reply, [reply]() { reply->abort(); }, Qt::QueuedConnection);
}

// Per-send state the timer and close() reach.
struct Exchange {
    QPointer<QNetworkReply> current;
    bool timedOut = false;
    bool tooLarge = false;
};

// Aborts as soon as the announced length or the bytes received pass the limit, so an endless or huge body is
// never held whole.
void limitBody(QNetworkReply *reply, const std::shared_ptr<Exchange> &exchange, qint64 limit)
{
    std::weak_ptr<Exchange> weak = exchange;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, weak, limit](qint64 received, qint64 total) {
                         auto ex = weak.lock();
                         if (!ex || ex->tooLarge || (received <= limit && total <= limit))
                             return;
                         ex->tooLarge = true;
                         abortLater(reply);
                     });
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

// Transport messages may quote the URL, whose query can carry a session token.
QString sanitizedError(const QNetworkReply &reply, const QUrl &url)
{
    QString message = reply.errorString();
    const QString full = url.toString();
    const QString bare = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    message.replace(full, bare);
    message.replace(url.toString(QUrl::FullyEncoded), bare);
    return message;
}

// A body Qt cannot rewind. Qt's HTTP/1 channel sends a request again when the connection drops before the
// answer (on a reused keep-alive connection and on a fresh one alike), and it does so only after rewinding the
// upload; a body that refuses makes the reply fail with ContentReSendError instead.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes, QObject *parent) : QIODevice(parent), m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_bytes.size() - m_read);
        std::memcpy(data, m_bytes.constData() + m_read, static_cast<size_t>(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_read = 0;
};

bool bodyless(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "DELETE" || method == "OPTIONS";
}

QNetworkReply *start(QNetworkAccessManager &manager, const HttpRequest &request)
{
    QNetworkRequest nr(request.url);
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    nr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    nr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto &[name, value] : request.headers.entries())
        nr.setRawHeader(name.toUtf8(), value.toUtf8());
    if (request.sendOnce) {
        // Unbuffered, so that Qt reads the body from the device itself and cannot rewind it; HTTP/1 only, the
        // protocol whose resending this stops.
        nr.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        nr.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        nr.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        auto *body = new OneShotBody(request.body, nullptr);
        QNetworkReply *reply = manager.sendCustomRequest(nr, request.method, body);
        body->setParent(reply);
        return reply;
    }
    if (request.multipart)
        return manager.sendCustomRequest(nr, request.method, request.multipart.get());
    if (request.bodyDevice)
        return manager.sendCustomRequest(nr, request.method, request.bodyDevice.get());
    if (request.body.isEmpty() && bodyless(request.method))
        return manager.sendCustomRequest(nr, request.method, static_cast<QIODevice *>(nullptr));
    // Methods that normally carry a body announce an empty one with "Content-Length: 0".
    return manager.sendCustomRequest(nr, request.method, request.body);
}

// The request to send for a redirect, or none when it must not be followed.
std::optional<HttpRequest> redirected(const HttpRequest &original, const HttpRequest &current, int status,
                                      const QUrl &target)
{
    if (!target.isValid() || !(sameOrigin(original.url, target) ||
                               target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0))
        return std::nullopt;
    HttpRequest next = current;
    next.url = target;
    const bool toGet =
        (status == 303 && current.method != "HEAD") || ((status == 301 || status == 302) && current.method == "POST");
    if (toGet) {
        next.method = QByteArrayLiteral("GET");
        next.body.clear();
        next.bodyDevice.reset();
        next.multipart.reset();
        next.headers.remove(u"Content-Type");
        next.headers.remove(u"Content-Length");
    } else if (!current.repeatable()) {
        return std::nullopt;
    }
    if (!sameOrigin(original.url, target)) {
        next.headers.remove(u"Authorization");
        next.headers.remove(u"Cookie");
    }
    return next;
}

} // namespace

PlainHttpClient::PlainHttpClient(std::shared_ptr<Clock> clock) : m_shared(std::make_shared<Shared>())
{
    m_shared->clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

PlainHttpClient::~PlainHttpClient()
{
    close();
}

bool PlainHttpClient::isClosed() const
{
    return m_shared->closed;
}

void PlainHttpClient::close()
{
    m_shared->closed = true;
    const auto replies = m_shared->outstanding;
    for (const QPointer<QNetworkReply> &reply : replies)
        abortLater(reply.data());
}

QCoro::Task<HttpResponse> PlainHttpClient::send(HttpRequest request)
{
    // The shared state outlives this client object while a request is under way.
    std::shared_ptr<Shared> shared = m_shared;
    if (shared->closed)
        throw AppError(QStringLiteral("HTTP client is closed"));

    auto exchange = std::make_shared<Exchange>();
    TimerHandle deadline;
    if (request.timeout) {
        std::weak_ptr<Exchange> weak = exchange;
        deadline = shared->clock->singleShot(*request.timeout, [weak]() {
            if (auto ex = weak.lock()) {
                ex->timedOut = true;
                abortLater(ex->current.data());
            }
        });
    }
    const QString timeoutMessage =
        request.timeout ? QStringLiteral("Request timed out after %1 ms").arg(request.timeout->count()) : QString();

    const HttpRequest original = request;
    for (int hop = 0;; ++hop) {
        if (exchange->timedOut)
            throw TimeoutError(timeoutMessage);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(start(shared->manager, request),
                                                                        [](QNetworkReply *r) { r->deleteLater(); });
        exchange->current = reply.get();
        if (request.maxBodyBytes)
            limitBody(reply.get(), exchange, *request.maxBodyBytes);
        shared->outstanding.append(reply.get());
        // The wrapper stays alive for the whole wait, as the awaited operation belongs to it.
        auto watched = qCoro(reply.get());
        QCoro::Task<bool> finished = watched.waitForFinished();
        co_await std::move(finished);
        shared->outstanding.removeAll(reply.get());
        exchange->current = nullptr;

        if (exchange->tooLarge)
            throw ResponseTooLargeError(
                QStringLiteral("Response body larger than %1 bytes").arg(*request.maxBodyBytes));
        if (exchange->timedOut)
            throw TimeoutError(timeoutMessage);
        if (shared->closed)
            throw AppError(QStringLiteral("HTTP client is closed"));
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttr.isValid())
            throw AppError(sanitizedError(*reply, request.url));

        HttpResponse response;
        response.status = statusAttr.toInt();
        response.url = request.url;
        for (const auto &[name, value] : reply->rawHeaderPairs())
            response.headers.add(QString::fromUtf8(name), QString::fromUtf8(value));
        response.body = reply->readAll();

        const bool isRedirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                                response.status == 307 || response.status == 308;
        const auto location = response.headers.value(u"Location");
        if (!isRedirect || !location)
            co_return response;
        const auto next =
            redirected(original, request, response.status, request.url.resolved(QUrl(*location, QUrl::TolerantMode)));
        if (!next)
            co_return response;
        if (hop + 1 > kMaxRedirects)
            throw AppError(QStringLiteral("Redirect limit exceeded"));
        request = *next;
    }
}

} // namespace mirelune
