/*
 * Carries error text together with the stack where it was raised, and reduces an exception_ptr of
 * whatever type to a message and a trace. A null pointer gives an empty ErrorInfo.
 */
#include "core/apperror.h"

#include <execinfo.h>

#include <cstdlib>

namespace mirelune {

// Skips two frames, captureStackTrace and this constructor, so the trace starts nearer the throw.
AppError::AppError(QString message) : AppError(std::move(message), captureStackTrace(2)) {}

AppError::AppError(QString message, QString stackTrace)
    : m_message(std::move(message)), m_stackTrace(std::move(stackTrace)), m_utf8(m_message.toUtf8())
{}

QString captureStackTrace(int skipFrames)
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QString text;
    for (int i = skipFrames; i < count; ++i) {
        text += QString::fromLocal8Bit(symbols[i]);
        text += QLatin1Char('\n');
    }
    // backtrace_symbols returns one allocation holding array and strings, so a single free
    // releases it.
    std::free(symbols);
    return text;
}

ErrorInfo describeException(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        // AppError derives from std::exception, so its handler has to come first or the trace
        // would be lost.
        return {e.message(), e.stackTrace()};
    } catch (const std::exception &e) {
        return {QString::fromUtf8(e.what()), {}};
    } catch (...) {
        return {QStringLiteral("unknown error"), {}};
    }
}

QString userTextOf(const std::exception_ptr &error)
{
    return QStringLiteral("Exception: ") + describeException(error).message;
}

} // namespace mirelune
