/*
 * Sends one HTTP POST as a coroutine and returns status, headers of interest and body, with a time
 * limit and a size cap on the exchange. The deadline timer and the progress watch don't throw;
 * each sets a flag in the shared Exchange and queues an abort, which ends the wait. The coroutine
 * then reads the flags first and the reply afterwards to choose between an exception and an
 * answer. Decoding the body is left to SpeakerHttpAnswer::text, which follows the charset in the
 * content type.
 */
#include "speaker/speakerhttp.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "speaker/speakererrors.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <QCoroNetworkReply>

namespace mirelune {

namespace {

// Per-exchange state the timer and the size watch reach after the call may have ended.
struct Exchange {
    QPointer<QNetworkReply> reply;
    bool timedOut = false;
    bool tooLarge = false;
};

// Aborting from the event loop rather than inside a timer or progress callback: the awaiting coroutine resumes on
// abort and may end, destroying what the callback still runs in.
void abortLater(QNetworkReply *reply)
{
    if (!reply)
        return;
    // The reply is also the context object, so if it is destroyed before the queued call runs, Qt
    // drops the call.
    QMetaObject::invokeMethod(
        reply, [reply]() { reply->abort(); }, Qt::QueuedConnection);
}

// Finds the first charset parameter of a content type and strips its quotes: 'text/xml;
// charset="utf-8"' gives utf-8. Empty when there is none.
QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset=")) {
            QByteArray value = trimmed.mid(8).trimmed();
            // The size test keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.sliced(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

} // namespace

QString SpeakerHttpAnswer::text() const
{
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isEmpty() && charset.compare("utf-8", Qt::CaseInsensitive) != 0) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

SpeakerTransport::SpeakerTransport(std::shared_ptr<Clock> clock)
    : m_clock(std::move(clock)), m_manager(std::make_unique<QNetworkAccessManager>())
{
    // Speakers are on the local network; a proxy from the environment must not see their traffic.
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

SpeakerTransport::~SpeakerTransport() = default;

// The arguments are taken by value because they must outlive the caller's expressions while the
// coroutine is suspended.
QCoro::Task<SpeakerHttpAnswer> SpeakerTransport::post(QUrl url, SoapHeaders headers, QByteArray body,
                                                      std::chrono::milliseconds timeout, qint64 maxBodyBytes)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Naming the coding ourselves keeps Qt from inflating a compressed body past the size cap.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    auto exchange = std::make_shared<Exchange>();
    // The deleter runs on every way out, exceptions included, and leaves the deletion to the event
    // loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(m_manager->post(request, body),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    exchange->reply = reply.get();
    // The callbacks hold only weak references, so once the coroutine has ended and released the
    // exchange they do nothing.
    std::weak_ptr<Exchange> weak = exchange;
    TimerHandle deadline = m_clock->singleShot(timeout, [weak]() {
        if (auto ex = weak.lock()) {
            ex->timedOut = true;
            abortLater(ex->reply.data());
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [weak, maxBodyBytes](qint64 received, qint64 total) {
                         auto ex = weak.lock();
                         // A total of -1 means the length is unknown and passes. With a cap of
                         // 1000, a declared length of 5000 is refused at the first progress
                         // report, while exactly 1000 bytes are accepted.
                         if (!ex || ex->tooLarge || (received <= maxBodyBytes && total <= maxBodyBytes))
                             return;
                         ex->tooLarge = true;
                         abortLater(ex->reply.data());
                     });
    auto watched = qCoro(reply.get());
    QCoro::Task<bool> finished = watched.waitForFinished();
    co_await std::move(finished);
    deadline.cancel();

    // The flags come before the status, because an aborted reply may already hold a valid status
    // such as 200 with only part of its body. When both are set, the timeout is reported.
    if (exchange->timedOut)
        throw TimeoutError(
            QStringLiteral("No answer from %1 within %2 s").arg(url.host()).arg(timeout.count() / 1000.0));
    if (exchange->tooLarge)
        throw ZonePlayerException(
            QStringLiteral("Answer from %1 larger than %2 bytes refused").arg(url.host()).arg(maxBodyBytes));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw AppError(reply->errorString());
    // Transport errors below 100; above are statuses, which are answers.
    if (reply->error() != QNetworkReply::NoError && reply->error() < 100)
        throw ZonePlayerException(
            QStringLiteral("Answer from %1 broken off: %2").arg(url.host(), reply->errorString()));
    SpeakerHttpAnswer answer;
    answer.status = status.toInt();
    answer.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    answer.contentType = reply->rawHeader(QByteArrayLiteral("Content-Type"));
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace mirelune
