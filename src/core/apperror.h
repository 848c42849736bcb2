#pragma once

#include <QString>

#include <exception>

namespace mirelune {

// The one error type of the program: a message meant for people, plus where it was raised.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    AppError(QString message, QString stackTrace);

    const QString &message() const { return m_message; }
    const QString &stackTrace() const { return m_stackTrace; }
    // How an error reads when shown to a user.
    QString userText() const { return QStringLiteral("Exception: ") + m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QString m_stackTrace;
    QByteArray m_utf8;
};

// A request that ran out of time.
class TimeoutError : public AppError {
public:
    using AppError::AppError;
};

// The text of the stack at the call site, one frame per line.
QString captureStackTrace(int skipFrames = 1);

// Message and stack trace of any exception, for logs, notices and crash reports.
struct ErrorInfo {
    QString message;
    QString stackTrace;
};
ErrorInfo describeException(const std::exception_ptr &error);
// How any error reads when shown to a user: "Exception: " and its message.
QString userTextOf(const std::exception_ptr &error);

} // namespace mirelune
