#pragma once

#include "speaker/soap.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace mirelune {

class Clock;

struct SpeakerHttpAnswer {
    int status = 0;
    QString reasonPhrase;
    QByteArray contentType;
    QByteArray body;

    // The body decoded with the charset the answer names, UTF-8 when it names none or one unknown here.
    QString text() const;
};

// How the speaker library talks HTTP: one POST at a time per call, a limit on the whole exchange (measured on the
// clock, so a body that trickles in is cut off as well), a cap on the body, no proxy, no redirects followed, no
// content coding. Any status is an answer; a transport failure throws AppError with the transport's message, the
// time limit TimeoutError, a body over the cap ZonePlayerException.
class SpeakerTransport {
public:
    explicit SpeakerTransport(std::shared_ptr<Clock> clock);
    ~SpeakerTransport();
    SpeakerTransport(const SpeakerTransport &) = delete;
    SpeakerTransport &operator=(const SpeakerTransport &) = delete;

    // The caller keeps the transport alive until the task ends.
    QCoro::Task<SpeakerHttpAnswer> post(QUrl url, SoapHeaders headers, QByteArray body,
                                        std::chrono::milliseconds timeout, qint64 maxBodyBytes);

    const std::shared_ptr<Clock> &clock() const { return m_clock; }

private:
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace mirelune
