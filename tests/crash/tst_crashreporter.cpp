/*
 * Exercises the crash reporter from both sides of a process border. The binary has three modes:
 * main runs a child that crashes, a child that starts like the program, or the ordinary Qt Test
 * suite, and the tests start their own executable again with a mode argument to get the first two.
 * Parent and child share a report directory, so a report written by a dead child can be sent by a
 * reporter in the parent. StatusPeer plays the receiving server in the test's own thread, which
 * means the event loop must keep running while a delivery is awaited. The assertions then compare
 * the files left on disk with the requests the peer recorded.
 */
#include "core/apperror.h"
#include "core/crashreporter.h"

#include "buildsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

using namespace mirelune;

namespace {

// Child mode: "<binary> --crash-child segv|throw <report dir>" crashes under the reporter and never returns.
int runCrashChild(const char *mode, const char *directory)
{
    // Soft and hard limit are both 0, so the deliberate crash leaves no core file behind.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    CrashReporterSettings settings;
    // The parent later sends the report with its own settings and peer; no assertion looks at this
    // address.
    settings.endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/unused"));
    settings.reportDirectory = QString::fromLocal8Bit(directory);
    // Any mode other than "segv" takes the throwing branch.
    const bool segv = std::strcmp(mode, "segv") == 0;
    // The crash is raised inside the callback, so it happens under whatever init has installed,
    // and the exception leaves the callback uncaught.
    return CrashReporter::init(settings, [segv]() -> int {
        if (segv) {
            // A pointer the compiler cannot see through, so this is a real invalid write.
            volatile char *nowhere = std::getenv("MIRELUNE_CRASH_TEST_UNSET_VARIABLE");
            *nowhere = 1;
            // Reached only if the write survives; the child would then miss the crash exit its
            // parent checks for.
            return 0;
        }
        // Both made-up credentials contain the word SECRET, so the parent can search standard
        // error and the sent body for that one word. The opening words are what the "uncaught
        // exception" row expects after its prefix.
        throw AppError(QStringLiteral("station start failed: refresh_token=r-SECRET-1 Authorization: Bearer "
                                      "eyJSECRET.abc"));
    });
}

// Child mode: "<binary> --init-child <report dir> <endpoint>" starts like the program does and ends once every
// waiting report (and one handled error it reports itself) has been delivered.
int runInitChild(int argc, char **argv)
{
    CrashReporterSettings settings;
    // main has checked that argc is 4, so argv[2] and argv[3] exist.
    settings.reportDirectory = QString::fromLocal8Bit(argv[2]);
    settings.endpoint = QUrl(QString::fromLocal8Bit(argv[3]));
    const QString directory = settings.reportDirectory;
    // The lambda is mutable because QCoreApplication takes argc by non-const reference and keeps
    // it; the captured copy outlives app.
    return CrashReporter::init(settings, [argc, argv, directory]() mutable -> int {
        QCoreApplication app(argc, argv);
        // Made before exec() runs, so this report joins the one the parent left in the same
        // directory.
        CrashReporter::reportHandledError(QStringLiteral("handled in child"), QStringLiteral("frame 1"));
        QTimer poll;
        // A delivered report loses its file, so an empty directory is the sign that nothing is
        // waiting any more.
        QObject::connect(&poll, &QTimer::timeout, &app, [&app, directory]() {
            if (QDir(directory).entryList(QDir::Files).isEmpty())
                app.quit();
        });
        poll.start(20);
        // The limit of 20 s lies below the parent's 30 s wait, so a stuck delivery shows as exit
        // code 3 and not as a parent timeout.
        QTimer::singleShot(20000, &app, [&app]() { app.exit(3); });
        return app.exec();
    });
}

// A loopback HTTP peer that answers every request with the next scripted status and keeps the bodies.
class StatusPeer final : public QObject {
    Q_OBJECT
public:
    StatusPeer()
    {
        // Port 0 lets the system pick a free port; url() reads the chosen one back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            // One signal can stand for several waiting connections, so the queue is drained until
            // it returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onData(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/api/crash-reports").arg(m_server.serverPort()));
    }
    // Taken from the front, one per complete request; once the list is empty the answer is 200.
    // Tests may refill it between two sends.
    QList<int> statuses;
    // Grows by one for each complete request. A body that is no JSON object is kept as an empty
    // object, so the size still counts requests.
    QList<QJsonObject> bodies;
    // Holds the first line of each request without its line end, at the same index as its body.
    QList<QByteArray> requestLines;

private:
    // Gathers bytes per socket until a whole request is there, so one that arrives in several
    // reads is still recorded and answered once.
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Stays 0 without a Content-Length header, and the request then ends at the blank line.
        qsizetype length = 0;
        // Splitting at the line feed leaves a carriage return that trimmed() drops:
        // "Content-Length: 42\r" gives 42. The 15 is the length of "content-length:".
        for (const QByteArray &line : buffer.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 covers the blank line's two line ends. With the header end at 200 and a length of
        // 50, 253 bytes still wait and 254 are enough.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        // Recorded before the answer is written, so a sender that has seen its status can rely on
        // the lists being up to date.
        requestLines.append(buffer.left(buffer.indexOf("\r\n")));
        bodies.append(QJsonDocument::fromJson(buffer.mid(headerEnd + 4, length)).object());
        buffer.clear();
        const int status = statuses.isEmpty() ? 200 : statuses.takeFirst();
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes only after the pending reply has been written; the disconnected signal then
        // deletes the socket.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

CrashReporterSettings settingsFor(const QString &directory, const QUrl &endpoint)
{
    CrashReporterSettings settings;
    settings.endpoint = endpoint;
    settings.reportDirectory = directory;
    return settings;
}

} // namespace

// Each test that writes reports has its own temporary directory, so leftovers of one cannot count
// in another's pendingReports().
class TestCrashReporter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultsAreProductionWithoutTraces()
    {
        const CrashReporterSettings settings = CrashReporterSettings::defaults();
        QCOMPARE(settings.environment, QStringLiteral("production"));
        QCOMPARE(settings.tracesSampleRate, 0.0);
        // Compared with the build setting and not with a literal, so the test holds for a build
        // that uses another endpoint.
        QCOMPARE(settings.endpoint, QUrl(QString::fromUtf8(build::crashEndpoint)));
        QVERIFY(settings.reportDirectory.endsWith(QLatin1String("/crash-reports")));
    }

    void crashInChildIsSentAtNextStart_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("invalid memory access") << QStringLiteral("segv") << QStringLiteral("Fatal signal SIGSEGV");
        QTest::newRow("uncaught exception")
            << QStringLiteral("throw") << QStringLiteral("Uncaught exception: station start failed");
    }
    void crashInChildIsSentAtNextStart()
    {
        QFETCH(QString, mode);
        QFETCH(QString, messageStart);
        QTemporaryDir dir;
        // Only the parent directory exists at this point; the child's reporter has to create this
        // one.
        const QString reports = dir.filePath(QStringLiteral("crash-reports"));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), mode, reports});
        QVERIFY(child.waitForFinished(30000));
        // The reporter may write its file, but the process must still end as a crash.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(!child.readAllStandardError().contains("SECRET"));

        StatusPeer peer;
        peer.statuses = {500};
        CrashReporter reporter(settingsFor(reports, peer.url()));
        QCOMPARE(reporter.pendingReports().size(), 1);
        const QString file = reporter.pendingReports().constFirst();

        // Refused: the report stays for the next start.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^crash report kept for next time: HTTP 500")));
        // sendPending() yields the number of delivered reports, hence 0 here and 1 below. The
        // ignored warning is also required: Qt Test fails the function if it never appears.
        QCOMPARE(QCoro::waitFor(reporter.sendPending()), 0);
        QVERIFY(QFile::exists(file));
        QCOMPARE(peer.bodies.size(), 1);

        // Accepted: sent once more, then gone.
        peer.statuses = {202};
        QCOMPARE(QCoro::waitFor(reporter.sendPending()), 1);
        QVERIFY(!QFile::exists(file));
        QVERIFY(reporter.pendingReports().isEmpty());
        // The refused attempt and the accepted one each reached the peer.
        QCOMPARE(peer.bodies.size(), 2);
        QCOMPARE(peer.requestLines.last(), QByteArray("POST /api/crash-reports HTTP/1.1"));

        const QJsonObject body = peer.bodies.last();
        QVERIFY2(body.value(QLatin1String("message")).toString().startsWith(messageStart),
                 qPrintable(body.value(QLatin1String("message")).toString()));
        QVERIFY(!body.value(QLatin1String("stackTrace")).toString().isEmpty());
        QCOMPARE(body.value(QLatin1String("version")).toString(), QString::fromUtf8(build::appVersion));
        QCOMPARE(body.value(QLatin1String("environment")).toString(), QStringLiteral("production"));
        QVERIFY(!body.value(QLatin1String("platform")).toString().isEmpty());
        QVERIFY(QDateTime::fromString(body.value(QLatin1String("timestamp")).toString(), Qt::ISODateWithMs).isValid());
        QCOMPARE(body.value(QLatin1String("handled")).toBool(), false);
        // The whole body is searched, so a secret in the stack trace or any other field would be
        // found too.
        const QByteArray raw = QJsonDocument(body).toJson();
        QVERIFY(!raw.contains("SECRET"));
    }

    void handledErrorIsOnDiskBeforeItIsSent()
    {
        QTemporaryDir dir;
        StatusPeer peer;
        CrashReporter reporter(settingsFor(dir.path(), peer.url()));
        QSignalSpy delivered(&reporter, &CrashReporter::reportDelivered);
        const QString file =
            reporter.report(QStringLiteral("Playback failed for Radio X: HTTP 502"), captureStackTrace());
        // No event loop has run since report(), so the peer in this thread cannot have answered
        // yet and the file must be there.
        QVERIFY(QFile::exists(file));
        // Waiting runs the event loop that both the reporter and the peer need.
        QVERIFY(delivered.wait(10000));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(peer.bodies.size(), 1);
        QCOMPARE(peer.bodies.at(0).value(QLatin1String("message")).toString(),
                 QStringLiteral("Playback failed for Radio X: HTTP 502"));
        QCOMPARE(peer.bodies.at(0).value(QLatin1String("handled")).toBool(), true);
        QVERIFY(peer.bodies.at(0).value(QLatin1String("stackTrace")).toString().contains(QLatin1Char('\n')));
    }

    void handledErrorIsKeptWhenNobodyAnswers()
    {
        QTemporaryDir dir;
        QTcpServer closed; // a port that was free a moment ago
        // Listening and closing again yields a port number where a connection should be refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        CrashReporter reporter(settingsFor(dir.path(), QUrl(QStringLiteral("http://127.0.0.1:%1/r").arg(port))));
        QSignalSpy kept(&reporter, &CrashReporter::reportKept);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^crash report kept for next time")));
        const QString file = reporter.report(QStringLiteral("oops"), QString());
        QVERIFY(kept.wait(10000));
        QVERIFY(QFile::exists(file));
        QCOMPARE(reporter.pendingReports(), QStringList{file});
    }

    void reportsAreNotSentToPlainHttpOffThisMachine()
    {
        QTemporaryDir dir;
        CrashReporter reporter(settingsFor(dir.path(), QUrl(QStringLiteral("http://crash.example.org/r"))));
        // No event loop runs after this, so the warning has to come from the reporter's direct
        // calls and not from a later network reply.
        QTest::ignoreMessage(QtWarningMsg, "crash reports kept: endpoint must be https or loopback");
        const QString file = reporter.report(QStringLiteral("oops"), QString());
        QVERIFY(QFile::exists(file));
    }

    void initDeliversWaitingReportsOnceTheApplicationRuns()
    {
        QTemporaryDir dir;
        {
            // The refused endpoint is used to leave a file behind, like a report from an earlier
            // run. The block ends this reporter before the child starts on the same directory.
            CrashReporter earlier(settingsFor(dir.path(), QUrl(QStringLiteral("http://crash.example.org/r"))));
            QTest::ignoreMessage(QtWarningMsg, "crash reports kept: endpoint must be https or loopback");
            earlier.report(QStringLiteral("from the last run"), QString());
        }
        StatusPeer peer;
        QProcess child;
        // The peer lives in this thread, so the test waits through a signal spy;
        // QProcess::waitForFinished() would block the loop that has to answer the child.
        QSignalSpy finished(&child, &QProcess::finished);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--init-child"), dir.path(), peer.url().toString()});
        QVERIFY(finished.wait(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QStringList messages;
        for (const QJsonObject &body : peer.bodies)
            messages.append(body.value(QLatin1String("message")).toString());
        // The order in which the two reports arrive is not part of the check.
        messages.sort();
        QCOMPARE(messages, (QStringList{QStringLiteral("from the last run"), QStringLiteral("handled in child")}));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    void scrubSecrets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("query") << QStringLiteral("GET /cb?code=abc123&state=xyz")
                               << QStringLiteral("GET /cb?code=[redacted]&state=xyz");
        // The name refresh_token also occurs as a value of grant_type and must stay there; only
        // what follows "refresh_token=" is replaced, up to the next ampersand.
        QTest::newRow("form body") << QStringLiteral("grant_type=refresh_token&refresh_token=r.1-2&client_id=m")
                                   << QStringLiteral("grant_type=refresh_token&refresh_token=[redacted]&client_id=m");
        QTest::newRow("json") << QStringLiteral(R"({"access_token": "a.b.c", "expires_in": 300})")
                              << QStringLiteral(R"({"access_token": "[redacted]", "expires_in": 300})");
        QTest::newRow("json stored record") << QStringLiteral(R"({"refreshToken":"r-9","storedAt":1})")
                                            << QStringLiteral(R"({"refreshToken":"[redacted]","storedAt":1})");
        QTest::newRow("bearer") << QStringLiteral("Authorization: Bearer eyJhbGciOi.x-y_z=")
                                << QStringLiteral("Authorization: Bearer [redacted]");
        // The value ends at the comma, so the rest of the sentence survives.
        QTest::newRow("labelled") << QStringLiteral("refresh_token: abc, then")
                                  << QStringLiteral("refresh_token: [redacted], then");
        QTest::newRow("session in media url") << QStringLiteral("http://h/api/radio/relay/1?session=tok")
                                              << QStringLiteral("http://h/api/radio/relay/1?session=[redacted]");
        QTest::newRow("plain error kept")
            << QStringLiteral("HTTP 500: error code 7 in decode") << QStringLiteral("HTTP 500: error code 7 in decode");
        // A name counts only as a whole word: "barcode=5" ends in "code=5" and still stays
        // unchanged.
        QTest::newRow("word containing code")
            << QStringLiteral("barcode=5 unicode=6") << QStringLiteral("barcode=5 unicode=6");
    }
    void scrubSecrets()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(CrashReporter::scrubSecrets(text), expected);
    }

    void reportOnDiskCarriesNoSecret()
    {
        QTemporaryDir dir;
        // An endpoint that is refused keeps the file in place, so its raw bytes can be read back.
        CrashReporter reporter(settingsFor(dir.path(), QUrl(QStringLiteral("http://crash.example.org/r"))));
        QTest::ignoreMessage(QtWarningMsg, "crash reports kept: endpoint must be https or loopback");
        const QString file =
            reporter.report(QStringLiteral("token refresh: Bearer abc.def"), QStringLiteral("frame ?code=zzz"));
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray stored = in.readAll();
        QVERIFY(!stored.contains("abc.def"));
        QVERIFY(!stored.contains("zzz"));
    }
};

int main(int argc, char **argv)
{
    // The child modes come before QCoreApplication and Qt Test: the init child creates its own
    // application object, and Qt Test does not know these arguments. Four arguments are the
    // program, the mode and its two values.
    if (argc == 4 && std::strcmp(argv[1], "--crash-child") == 0)
        return runCrashChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--init-child") == 0)
        return runInitChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashReporter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashreporter.moc"
