#pragma once

#include "core/apperror.h"

#include <QString>
#include <QUrl>

namespace mirelune {

// Base of the speaker library's failures: an answer that could not be read, a fault the speaker reported.
class ZonePlayerException : public AppError {
public:
    using AppError::AppError;
};

// A UPnP fault. The message is the standard text of the code, or the speaker's own description for a code the
// standard table does not know.
class ZonePlayerUPnPException : public ZonePlayerException {
public:
    ZonePlayerUPnPException(int errorCode, QString errorDescription);

    int errorCode() const { return m_errorCode; }
    const QString &errorDescription() const { return m_errorDescription; }

private:
    int m_errorCode;
    QString m_errorDescription;
};

// An HTTP 500 answer that is not a readable UPnP fault. Keeps the whole body; the message is
// "UnknownZonePlayerException: " followed by it.
class UnknownZonePlayerException : public ZonePlayerException {
public:
    explicit UnknownZonePlayerException(QString body);

    const QString &body() const { return m_body; }

private:
    QString m_body;
};

// An answer with a status other than 200 and 500: "HTTP <status>: <reason phrase>", for the control URL.
class SpeakerHttpError : public AppError {
public:
    SpeakerHttpError(int status, QString reasonPhrase, QUrl url);

    int status() const { return m_status; }
    const QString &reasonPhrase() const { return m_reasonPhrase; }
    const QUrl &url() const { return m_url; }

private:
    int m_status;
    QString m_reasonPhrase;
    QUrl m_url;
};

// A call the library refuses before sending anything: a malformed address or timestamp, an unknown name.
class ArgumentError : public AppError {
public:
    using AppError::AppError;
};

} // namespace mirelune
