/*
 * Turns crashes, uncaught exceptions and handled errors into report files and posts them to an
 * endpoint. A fatal signal leaves a plain-text .crash file built from buffers that installHandlers
 * filled beforehand, while onTerminate and report() write JSON. send() reads either form into one
 * JSON object, redacts it, posts it and deletes the file after a 2xx answer; a failed post leaves
 * it for a later sendPending(). g_active leads the static entry points to the live reporter, and
 * g_crashWritten keeps a terminate and the abort that follows it from making two reports.
 */
#include "core/crashreporter.h"

#include "buildsettings.h"
#include "core/apperror.h"
#include "core/logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <QCoroNetworkReply>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

namespace mirelune {

namespace {

// ---- process-wide state for the crash handlers ----
// Signal handlers may only use what is prepared here in advance and async-signal-safe calls.

CrashReporter *g_active = nullptr;
// Both crash paths claim this with exchange(true), so whichever comes first writes and the other
// goes straight on to ending the process.
std::atomic<bool> g_crashWritten{false};
bool g_handlersInstalled = false;

// What the terminate handler needs after the reporter object is gone.
struct TerminateContext {
    QString directory;
    QString release;
    QString environment;
};
// Not freed with the reporter, so an exception that escapes later can still be written;
// installHandlers replaces it.
TerminateContext *g_terminateContext = nullptr;

// At most 1023 bytes of directory are kept. The file name adds up to 54 more (two 20-digit
// numbers, "/crash-", "-" and ".crash"), which fits the 1200-byte paths in onFatalSignal.
char g_reportDir[1024];
size_t g_reportDirLen = 0;
char g_header[2048];
size_t g_headerLen = 0;
alignas(16) char g_altStack[64 * 1024];

// The suffix tells readReport which of the two formats a file has, and pendingReports which files
// are reports.
const QString kCrashSuffix = QStringLiteral(".crash");
const QString kJsonSuffix = QStringLiteral(".json");

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Cuts off what does not fit. The loop stops one byte short of the capacity, so the terminating
// zero has room; length does not count that zero.
void appendBytes(char *buffer, size_t &length, size_t capacity, const char *text, size_t count)
{
    for (size_t i = 0; i < count && length + 1 < capacity; ++i)
        buffer[length++] = text[i];
    buffer[length] = '\0';
}

void appendText(char *buffer, size_t &length, size_t capacity, const char *text)
{
    appendBytes(buffer, length, capacity, text, std::strlen(text));
}

// Formats without printf or allocation, for use in the signal handler. Digits come out lowest
// first and are then copied backwards: 305 is stored as 5, 0, 3 and written as 305. The do loop
// makes 0 print as one digit, and 24 places hold the 20 digits of the largest 64-bit value.
void appendNumber(char *buffer, size_t &length, size_t capacity, unsigned long long value)
{
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof digits);
    while (count > 0 && length + 1 < capacity)
        buffer[length++] = digits[--count];
    buffer[length] = '\0';
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

// write may take only part of the data, so the loop goes on from where it stopped; an error or a
// zero result ends it, and the report stays shorter.
void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0)
            return;
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void onFatalSignal(int sig)
{
    // Only the first crash is reported (abort after an uncaught exception arrives here too).
    if (!g_crashWritten.exchange(true)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Milliseconds since the epoch: 1700 s and 250000000 ns give 1700250. The number names the
        // file and is also its timestamp line.
        const unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                                      static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;

        char path[1200];
        size_t pathLen = 0;
        appendBytes(path, pathLen, sizeof path, g_reportDir, g_reportDirLen);
        appendText(path, pathLen, sizeof path, "/crash-");
        appendNumber(path, pathLen, sizeof path, ms);
        appendText(path, pathLen, sizeof path, "-");
        appendNumber(path, pathLen, sizeof path, static_cast<unsigned long long>(getpid()));
        char finalPath[1200];
        // Copies the terminating zero as well. Both names share the stem of time and process id
        // and differ only in their suffix.
        std::memcpy(finalPath, path, pathLen + 1);
        size_t finalLen = pathLen;
        appendText(path, pathLen, sizeof path, ".tmp");
        appendText(finalPath, finalLen, sizeof finalPath, ".crash");

        // Written under .tmp, which pendingReports does not list, and renamed once synced, so a
        // half-written report is not picked up. O_EXCL refuses an existing file, and 0600 keeps
        // the report readable by its owner alone.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[256];
            size_t lineLen = 0;
            // The "key: value" layout is what readReport parses. These lines and g_header come
            // before "stack:", since everything after that marker is taken as frames.
            appendText(line, lineLen, sizeof line, "message: Fatal signal ");
            appendText(line, lineLen, sizeof line, signalName(sig));
            appendText(line, lineLen, sizeof line, " (");
            appendNumber(line, lineLen, sizeof line, static_cast<unsigned long long>(sig));
            appendText(line, lineLen, sizeof line, ")\ntimestamp: ");
            appendNumber(line, lineLen, sizeof line, ms);
            appendText(line, lineLen, sizeof line, "\n");
            writeAll(fd, line, lineLen);
            writeAll(fd, g_header, g_headerLen);
            writeAll(fd, "stack:\n", 7);
            void *frames[64];
            const int count = backtrace(frames, 64);
            // Writes straight to the descriptor, unlike backtrace_symbols, which allocates its
            // result.
            backtrace_symbols_fd(frames, count, fd);
            ::fsync(fd);
            ::close(fd);
            ::rename(path, finalPath);
        }
    }
    // The handler was installed with SA_RESETHAND: the default action (core, exit status) follows.
    ::raise(sig);
}

QString platformName()
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ') +
           QSysInfo::kernelVersion() + QStringLiteral(", ") + QSysInfo::currentCpuArchitecture() + QLatin1Char(')');
}

// A line break inside a value would start a new line in the .crash header, which readReport would
// take for another key or drop.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
}

QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Writes a report as JSON next to the others; QSaveFile makes it appear whole or not at all.
QString writeJsonReport(const QString &directory, const QString &release, const QString &environment,
                        const QString &message, const QString &stackTrace, bool handled)
{
    QDir().mkpath(directory);
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // The random part keeps two reports from the same millisecond apart.
    const QString file = directory + QStringLiteral("/report-") + QString::number(ms) + QLatin1Char('-') +
                         QString::number(QRandomGenerator::global()->generate64(), 16) + kJsonSuffix;
    // Message and stack are redacted before they reach the disk, not just before sending.
    const QJsonObject report{
        {QStringLiteral("message"), CrashReporter::scrubSecrets(message)},
        {QStringLiteral("stackTrace"), CrashReporter::scrubSecrets(stackTrace)},
        {QStringLiteral("version"), release},
        {QStringLiteral("platform"), platformName()},
        {QStringLiteral("environment"), environment},
        {QStringLiteral("timestamp"), isoTime(ms)},
        {QStringLiteral("handled"), handled},
        {QStringLiteral("level"), handled ? QStringLiteral("error") : QStringLiteral("fatal")},
    };
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        qCWarning(lcCrash).noquote() << "cannot write crash report" << file << out.errorString();
        return {};
    }
    out.write(QJsonDocument(report).toJson(QJsonDocument::Compact));
    if (!out.commit()) {
        qCWarning(lcCrash).noquote() << "cannot write crash report" << file << out.errorString();
        return {};
    }
    return file;
}

void onTerminate()
{
    // Claiming the flag here makes onFatalSignal skip its own report when the abort below raises
    // SIGABRT.
    if (!g_crashWritten.exchange(true) && g_terminateContext) {
        QString message = QStringLiteral("Uncaught exception");
        QString stack;
        // Null when terminate was called with no exception being handled; the message then stays
        // "Uncaught exception".
        if (std::exception_ptr error = std::current_exception()) {
            const ErrorInfo info = describeException(error);
            message += QStringLiteral(": ") + info.message;
            stack = info.stackTrace;
        }
        // Exceptions other than AppError bring no trace, so the stack at this point stands in for
        // it.
        if (stack.isEmpty())
            stack = captureStackTrace(1);
        writeJsonReport(g_terminateContext->directory, g_terminateContext->release, g_terminateContext->environment,
                        message, stack, false);
        // The standard handler would print what() as it is; this line has the secrets taken out.
        std::fprintf(stderr, "%s\n", CrashReporter::scrubSecrets(message).toLocal8Bit().constData());
    }
    std::abort();
}

// Reports have to be delivered with the program's own origin rules: https, or plain http to this machine only.
bool endpointAllowed(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    // Parses address literals and does no name lookup: a host name other than localhost gives a
    // null address and is refused for http.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// Brings both file formats to the same JSON keys. Gives nullopt when the file cannot be opened, a
// .json file holds no JSON object, or a .crash file has no message line.
std::optional<QJsonObject> readReport(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = in.readAll();
    if (file.endsWith(kJsonSuffix)) {
        const QJsonDocument document = QJsonDocument::fromJson(data);
        if (!document.isObject())
            return std::nullopt;
        return document.object();
    }
    // The signal handler's plain form: "key: value" lines, then "stack:" and the raw frames.
    QJsonObject report;
    const QList<QByteArray> lines = data.split('\n');
    int i = 0;
    for (; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line == "stack:")
            break;
        // Splits at the first ": ", so "message: Fatal signal SIGSEGV (11)" yields the key
        // "message" and the rest as its value. Lines without the separator, or starting with it,
        // are skipped.
        const int colon = line.indexOf(": ");
        if (colon > 0)
            report.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2)));
    }
    if (!report.contains(QLatin1String("message")))
        return std::nullopt;
    QStringList stack;
    // The increment steps over the "stack:" line. If the file ended before it, i is already past
    // the end and the stack stays empty.
    for (++i; i < lines.size(); ++i) {
        if (!lines.at(i).isEmpty())
            stack.append(QString::fromLocal8Bit(lines.at(i)));
    }
    report.insert(QStringLiteral("stackTrace"), stack.join(QLatin1Char('\n')));
    // The handler stores plain milliseconds; JSON reports carry ISO time in UTC, so the value is
    // converted to match.
    report.insert(QStringLiteral("timestamp"),
                  isoTime(report.value(QLatin1String("timestamp")).toString().toLongLong()));
    report.insert(QStringLiteral("handled"), false);
    report.insert(QStringLiteral("level"), QStringLiteral("fatal"));
    return report;
}

} // namespace

CrashReporterSettings CrashReporterSettings::defaults()
{
    CrashReporterSettings settings;
    settings.endpoint = QUrl(QString::fromUtf8(build::crashEndpoint));
    settings.reportDirectory =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/crash-reports");
    settings.release = QString::fromUtf8(build::appVersion);
    return settings;
}

CrashReporter::CrashReporter(CrashReporterSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
    // Settings built by hand rather than by defaults() may lack a release; the built-in version
    // fills in.
    if (m_settings.release.isEmpty())
        m_settings.release = QString::fromUtf8(build::appVersion);
}

CrashReporter::~CrashReporter()
{
    // A newer reporter may have taken over through installHandlers, and its registration must
    // survive this one's end.
    if (g_active == this)
        g_active = nullptr;
}

// May be called again, also by another reporter: the directory, header and context are replaced
// and the once-only flag is cleared, while the handlers themselves are set up just the first time.
void CrashReporter::installHandlers()
{
    g_active = this;
    QDir().mkpath(m_settings.reportDirectory);

    // Everything the signal handler writes is prepared now.
    const QByteArray dir = QFile::encodeName(m_settings.reportDirectory);
    g_reportDirLen = 0;
    appendBytes(g_reportDir, g_reportDirLen, sizeof g_reportDir, dir.constData(), static_cast<size_t>(dir.size()));
    // Formatted now because QString and QSysInfo allocate. Each value is squeezed to one line, and
    // the block ends with a newline so that "stack:" starts its own line.
    const QByteArray header = (QStringLiteral("version: ") + oneLine(m_settings.release) +
                               QStringLiteral("\nplatform: ") + oneLine(platformName()) +
                               QStringLiteral("\nenvironment: ") + oneLine(m_settings.environment) + QLatin1Char('\n'))
                                  .toUtf8();
    g_headerLen = 0;
    appendBytes(g_header, g_headerLen, sizeof g_header, header.constData(), static_cast<size_t>(header.size()));

    delete g_terminateContext;
    g_terminateContext = new TerminateContext{m_settings.reportDirectory, m_settings.release, m_settings.environment};
    g_crashWritten = false;

    if (g_handlersInstalled)
        return;
    g_handlersInstalled = true;

    // backtrace() loads its unwinder on first use, which allocates; do that now rather than in a handler.
    void *warmUp[2];
    backtrace(warmUp, 2);

    // A stack overflow leaves no stack for the handler, hence its own.
    stack_t altStack{};
    altStack.ss_sp = g_altStack;
    altStack.ss_size = sizeof g_altStack;
    sigaltstack(&altStack, nullptr);

    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, so the raise at the end of the handler
    // ends the process instead of calling the handler again. SA_ONSTACK selects the stack set
    // above.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int sig : kFatalSignals)
        sigaction(sig, &action, nullptr);

    std::set_terminate(onTerminate);
}

// The reporter lives on this stack frame for the whole run of the program, with its handlers in
// place before runApp starts. Returns what runApp returns.
int CrashReporter::init(CrashReporterSettings settings, const std::function<int()> &runApp)
{
    CrashReporter reporter(std::move(settings));
    reporter.installHandlers();
    // Waiting reports go out once the application object (and its event loop) exists.
    qAddPreRoutine([]() {
        if (!g_active)
            return;
        // Queued, so sending starts once events are processed and not inside the application's
        // constructor. The reporter is looked up again then, as it may have changed or gone.
        QMetaObject::invokeMethod(
            g_active,
            []() {
                if (g_active)
                    g_active->sendPending();
            },
            Qt::QueuedConnection);
    });
    const int result = runApp();
    // Handled errors reported after runApp are only logged, though the crash handlers stay
    // installed.
    g_active = nullptr;
    return result;
}

void CrashReporter::reportHandledError(const QString &message, const QString &stackTrace)
{
    if (!g_active) {
        qCWarning(lcCrash).noquote() << "handled error not reported (no crash reporter):" << scrubSecrets(message);
        return;
    }
    g_active->report(message, stackTrace);
}

// Saves first and sends second, so a failed delivery loses nothing. Returns the file's path, or an
// empty string if it could not be written.
QString CrashReporter::report(const QString &message, const QString &stackTrace)
{
    const QString file = writeJsonReport(m_settings.reportDirectory, m_settings.release, m_settings.environment,
                                         message, stackTrace, true);
    // Without an application object the file just waits for sendPending. The task is dropped on
    // purpose: a QCoro task starts at once and continues without its holder.
    if (!file.isEmpty() && QCoreApplication::instance())
        send(file);
    return file;
}

QStringList CrashReporter::pendingReports() const
{
    QDir dir(m_settings.reportDirectory);
    // QDir::Time sorts newest first; Reversed turns that round, so the oldest report goes out
    // first.
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*") + kJsonSuffix, QStringLiteral("*") + kCrashSuffix}, QDir::Files,
                          QDir::Time | QDir::Reversed);
    QStringList result;
    for (const QFileInfo &info : files)
        result.append(info.absoluteFilePath());
    return result;
}

// Sends one report at a time from a list taken at the start; files added meanwhile are not part of
// this round. Returns how many were delivered.
QCoro::Task<int> CrashReporter::sendPending()
{
    QPointer<CrashReporter> self(this);
    int delivered = 0;
    const QStringList files = pendingReports();
    for (const QString &file : files) {
        auto sending = send(file);
        const bool ok = co_await std::move(sending);
        // The reporter may have been destroyed during the wait, so no member may be touched before
        // this check.
        if (!self)
            co_return delivered;
        if (ok)
            ++delivered;
    }
    co_return delivered;
}

QNetworkAccessManager *CrashReporter::network()
{
    // Made on first use, since init constructs the reporter before the application object exists.
    // As a child of the reporter it is deleted along with it.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

// Takes the path by value because the coroutine outlives the caller's string. True means delivered
// and deleted; false covers refused, unreadable, failed and already running.
QCoro::Task<bool> CrashReporter::send(QString file)
{
    // report() and sendPending() can come to the same file; the set keeps it from being posted
    // twice at once.
    if (m_sending.contains(file))
        co_return false;
    if (!endpointAllowed(m_settings.endpoint)) {
        qCWarning(lcCrash).noquote() << "crash reports kept: endpoint must be https or loopback";
        Q_EMIT reportKept(file);
        co_return false;
    }
    std::optional<QJsonObject> body = readReport(file);
    if (!body) {
        // A report that cannot be read now never will be; keeping it would block nothing but waste space.
        qCWarning(lcCrash).noquote() << "dropping unreadable crash report" << file;
        QFile::remove(file);
        co_return false;
    }
    // Text in a .crash file was written raw by the signal handler, so this is where it first gets
    // redacted.
    body->insert(QStringLiteral("message"), scrubSecrets(body->value(QLatin1String("message")).toString()));
    body->insert(QStringLiteral("stackTrace"), scrubSecrets(body->value(QLatin1String("stackTrace")).toString()));

    // Nothing suspends between the check above and this insert, so a second call on the same
    // thread cannot slip in between.
    m_sending.insert(file);
    QPointer<CrashReporter> self(this);
    QNetworkRequest request(m_settings.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(15000);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network()->post(request, QJsonDocument(*body).toJson(QJsonDocument::Compact)),
        [](QNetworkReply *r) { r->deleteLater(); });
    auto watched = qCoro(reply.get());
    auto finished = watched.waitForFinished();
    co_await std::move(finished);
    if (!self) {
        // The reply belonged to the reporter's network manager and went with it, so the deleter
        // must not touch it.
        reply.release();
        co_return false;
    }
    // Cleared whatever the outcome, or a kept report could not be tried again in this run.
    m_sending.remove(file);
    // Without an HTTP answer, such as after a timeout, the attribute is empty and reads as 0, so
    // the report is kept.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status <= 299) {
        QFile::remove(file);
        Q_EMIT reportDelivered(file);
        co_return true;
    }
    qCWarning(lcCrash).noquote() << "crash report kept for next time: HTTP" << status << reply->errorString();
    Q_EMIT reportKept(file);
    co_return false;
}

// Replaces the values of known keys and keeps the keys, so a report still shows which parameter
// was there. The patterns are static and compiled once.
QString CrashReporter::scrubSecrets(const QString &text)
{
    using Re = QRegularExpression;
    const auto options = Re::CaseInsensitiveOption;
    static const QString keys = QStringLiteral(
        "access_token|refresh_token|id_token|code_verifier|code|client_secret|session|password|accessToken|"
        "refreshToken|idToken");
    // key=value (queries, form bodies), "key": "value" (JSON) and token: value (log lines).
    static const Re assignment(QStringLiteral("\\b(") + keys + QStringLiteral(")=[^\\s&\"'#]+"), options);
    static const Re json(QStringLiteral("(\"(?:") + keys + QStringLiteral(")\"\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*\""),
                         options);
    static const Re labelled(
        QStringLiteral(
            "\\b(access_token|refresh_token|id_token|accessToken|refreshToken|idToken)(\\s*:\\s*)[^\\s,;}\"]+"),
        options);
    static const Re bearer(QStringLiteral("\\b(Bearer)\\s+[A-Za-z0-9\\-._~+/]+=*"), options);
    QString result = text;
    // The value ends at whitespace, &, a quote or #: "code=abc&state=1" becomes
    // "code=[redacted]&state=1".
    result.replace(assignment, QStringLiteral("\\1=[redacted]"));
    // The pattern steps over escaped quotes, so a value such as "a\"b" is replaced whole and the
    // result keeps its JSON quotes.
    result.replace(json, QStringLiteral("\\1\"[redacted]\""));
    // Covers just the token names, so ordinary log text like "code: 5" stays readable.
    result.replace(labelled, QStringLiteral("\\1\\2[redacted]"));
    result.replace(bearer, QStringLiteral("\\1 [redacted]"));
    return result;
}

} // namespace mirelune
