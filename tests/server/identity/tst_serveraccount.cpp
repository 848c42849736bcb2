// End-to-end tests of mirelune-server's account, configuration and life cycle: registration, account deletion,
// the client configuration document, clean shutdown and restarts on the same data.
#include "support/serverlauncher.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace mirelune;

namespace {

QJsonObject jsonObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

ServerLauncher::Headers bearer(const DevTokens &tokens)
{
    return {{"Authorization", "Bearer " + tokens.accessToken.toUtf8()}};
}

} // namespace

// Runs one query against the server's database (read-only, beside the running server) and gives the first row.
QStringList firstRow(const QString &dataDir, const char *sql)
{
    sqlite3 *db = nullptr;
    QStringList row;
    const QByteArray path = (dataDir + QStringLiteral("/mirelune.db")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return row;
}

class TestServerAccount : public QObject {
    Q_OBJECT

private:
    ServerLauncher m_server;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }

    void registerThenConflict()
    {
        const DevTokens tokens = m_server.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        const ServerReply first = m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(tokens));
        QCOMPARE(first.status, 200);
        const QJsonObject user = jsonObject(first.body);
        QVERIFY(!user.value(QStringLiteral("user_id")).toString().isEmpty());
        QCOMPARE(user.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));

        const ServerReply second = m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(tokens));
        QCOMPARE(second.status, 409);
        QVERIFY(!jsonObject(second.body).value(QStringLiteral("message")).toString().isEmpty());
    }

    void deletingTheAccountEndsItsSessions()
    {
        const DevTokens tokens = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        const ServerReply registered =
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(tokens));
        QCOMPARE(registered.status, 200);
        const QString firstId = jsonObject(registered.body).value(QStringLiteral("user_id")).toString();

        const ServerReply deleted = m_server.request("DELETE", QStringLiteral("/api/account"), {}, bearer(tokens));
        QCOMPARE(deleted.status, 200);
        QVERIFY(QJsonDocument::fromJson(deleted.body).isObject());
        QCOMPARE(m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(tokens)).status, 401);
        const ServerReply refresh =
            m_server.tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                   {QStringLiteral("client_id"), QStringLiteral("mirelune-desktop")},
                                   {QStringLiteral("refresh_token"), tokens.refreshToken}});
        QCOMPARE(refresh.status, 400);

        // Signing in again registers afresh.
        const DevTokens again = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(again.isValid(), qPrintable(again.error));
        const ServerReply reregistered =
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(again));
        QCOMPARE(reregistered.status, 200);
        QVERIFY(jsonObject(reregistered.body).value(QStringLiteral("user_id")).toString() != firstId);
    }

    void configDocument_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<int>("status");
        QTest::newRow("usual headers") << QByteArray("0.1.0") << QByteArray("linux") << 200;
        QTest::newRow("no headers") << QByteArray() << QByteArray() << 200;
        QTest::newRow("bad version") << QByteArray("v1") << QByteArray("linux") << 400;
        QTest::newRow("bad platform") << QByteArray("1.0") << QByteArray("Linux OS") << 400;
    }

    void configDocument()
    {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, platform);
        QFETCH(int, status);
        ServerLauncher::Headers headers;
        if (!version.isEmpty())
            headers.append({"X-App-Version", version});
        if (!platform.isEmpty())
            headers.append({"X-App-Platform", platform});
        const ServerReply reply = m_server.request("GET", QStringLiteral("/api/config"), {}, headers);
        QCOMPARE(reply.status, status);
        const QJsonObject document = jsonObject(reply.body);
        if (status == 200) {
            QCOMPARE(document.value(QStringLiteral("schemaVersion")).toInt(), 1);
            QVERIFY(document.value(QStringLiteral("flags")).isObject());
            QCOMPARE(document.value(QStringLiteral("ttlSeconds")).toInt(), 900);
            QVERIFY(reply.header("Vary").contains("X-App-Platform"));
        } else {
            QVERIFY(document.value(QStringLiteral("error")).isString());
        }
    }

    void configRequestsAreRecordedByVersionAndPlatform()
    {
        ServerLauncher::Headers headers{{"X-App-Version", "7.1.2"}, {"X-App-Platform", "linux"}};
        QCOMPARE(m_server.request("GET", QStringLiteral("/api/config"), {}, headers).status, 200);
        QCOMPARE(m_server.request("GET", QStringLiteral("/api/config"), {}, headers).status, 200);
        const QStringList row = firstRow(m_server.dataDir(), "SELECT app_version, platform, requests FROM "
                                                             "config_requests WHERE app_version = '7.1.2'");
        QCOMPARE(row, (QStringList{QStringLiteral("7.1.2"), QStringLiteral("linux"), QStringLiteral("2")}));
        // A refused request records nothing.
        QCOMPARE(m_server.request("GET", QStringLiteral("/api/config"), {}, {{"X-App-Version", "'; DROP"}}).status,
                 400);
        QVERIFY(
            firstRow(m_server.dataDir(), "SELECT 1 FROM config_requests WHERE app_version LIKE '%DROP%'").isEmpty());
    }

    void crashReports_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("report") << QByteArray(R"({"message":"boom","stackTrace":"a\nb"})") << 202;
        QTest::newRow("not json") << QByteArray("boom") << 400;
        QTest::newRow("a list") << QByteArray(R"(["boom"])") << 400;
        QTest::newRow("no message") << QByteArray(R"({"stackTrace":"x"})") << 400;
        QTest::newRow("message not text") << QByteArray(R"({"message":12})") << 400;
    }

    void crashReports()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const QString before = firstRow(m_server.dataDir(), "SELECT count(*) FROM crash_reports").value(0);
        const ServerReply reply = m_server.request("POST", QStringLiteral("/api/crash-reports"), body,
                                                   {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, status);
        const QString after = firstRow(m_server.dataDir(), "SELECT count(*) FROM crash_reports").value(0);
        QCOMPARE(after.toInt() - before.toInt(), status == 202 ? 1 : 0);
    }

    void shutdownIsCleanWhileStreaming()
    {
        ServerLauncher server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        QTcpSocket listener;
        listener.connectToHost(server.baseUrl().host(), static_cast<quint16>(server.baseUrl().port()));
        QVERIFY(listener.waitForConnected(5000));
        listener.write("GET /stream/mp3 HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(listener.bytesAvailable() > 4000, 60000);
        const DevTokens tokens = server.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));

        QCOMPARE(server.stop(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(listener.state(), QAbstractSocket::UnconnectedState, 5000);
        // The write-ahead log was folded into the database by the last close.
        QVERIFY(!QFile::exists(server.dataDir() + QStringLiteral("/mirelune.db-wal")));
        QVERIFY(server.output().contains(QStringLiteral("stopped")));
    }

    void restartKeepsUsersAndSessions()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/data");
        ServerLauncher first;
        QVERIFY2(first.start({QStringLiteral("--data"), data}), qPrintable(first.output()));
        const QString password = first.userPassword(QStringLiteral("alice"));
        QVERIFY(!password.isEmpty());
        const DevTokens tokens = first.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        QCOMPARE(first.stop(), 0);

        // Same launcher, same data: the passwords are not printed again, but still work.
        QVERIFY2(first.start({QStringLiteral("--data"), data}), qPrintable(first.output()));
        QCOMPARE(first.output().count(QStringLiteral("dev user alice")), 1);
        const ServerReply refresh =
            first.tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                {QStringLiteral("client_id"), QStringLiteral("mirelune-desktop")},
                                {QStringLiteral("refresh_token"), tokens.refreshToken}});
        QCOMPARE(refresh.status, 200);
        QVERIFY(first.signIn(QStringLiteral("alice")).isValid());
        QCOMPARE(first.stop(), 0);
    }

    void newPasswordsKeepIdentities()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/data");
        ServerLauncher server;
        QVERIFY2(server.start({QStringLiteral("--data"), data}), qPrintable(server.output()));
        const QString oldPassword = server.userPassword(QStringLiteral("bob"));
        const DevTokens before = server.signIn(QStringLiteral("bob"));
        QVERIFY2(before.isValid(), qPrintable(before.error));
        const ServerReply registered =
            server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(before));
        QCOMPARE(registered.status, 200);
        QCOMPARE(server.stop(), 0);

        QVERIFY2(server.start({QStringLiteral("--data"), data, QStringLiteral("--new-passwords")}),
                 qPrintable(server.output()));
        const QString newPassword = server.userPassword(QStringLiteral("bob"));
        QVERIFY(!newPassword.isEmpty() && newPassword != oldPassword);
        const DevTokens after = server.signIn(QStringLiteral("bob"));
        QVERIFY2(after.isValid(), qPrintable(after.error));
        // Same identity: already registered.
        QCOMPARE(server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(after)).status, 409);
    }

    void refusesNonLoopbackAddresses()
    {
        QProcess process;
        process.start(ServerLauncher::serverPath(),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--bind"),
                       QStringLiteral("0.0.0.0"), QStringLiteral("--data"),
                       QDir::tempPath() + QStringLiteral("/mirelune-never-created")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("--allow-remote"));
        QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/mirelune-never-created")));
    }
};

QTEST_GUILESS_MAIN(TestServerAccount)
#include "tst_serveraccount.moc"
