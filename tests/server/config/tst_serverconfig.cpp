// End-to-end tests of the client configuration document: its checks of the program's version and platform, and
// what it counts.
#include "support/serverlauncher.h"

#include <QJsonObject>
#include <QTest>

using namespace mirelune;

// Starts one server for the whole class, asks it for /api/config under different version and
// platform headers, and then reads the server's own database to see what was counted. The tests
// share m_server and its database, so the counting test sends version 7.1.2, which no row of
// configDocument_data() uses. Its expected total therefore does not depend on which tests ran
// before it.
class TestServerConfig : public QObject {
    Q_OBJECT

private:
    ServerLauncher m_server;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }

    void configDocument_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<int>("status");
        QTest::newRow("usual headers") << QByteArray("0.1.0") << QByteArray("linux") << 200;
        // Empty values make configDocument() leave both headers out, so this row covers absent
        // headers rather than empty ones. They are optional: only a malformed value is refused.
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
        const QJsonObject document = reply.object();
        if (status == 200) {
            QCOMPARE(document.value(QStringLiteral("schemaVersion")).toInt(), 1);
            QVERIFY(document.value(QStringLiteral("flags")).isObject());
            QCOMPARE(document.value(QStringLiteral("ttlSeconds")).toInt(), 900);
            // Vary tells HTTP caches that the answer depends on this request header. Without it, a
            // cache could hand one platform's document to another.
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
        // Two equal requests must share one row whose counter reads 2, not make two rows of 1.
        const QStringList row = m_server.databaseRow("SELECT app_version, platform, requests FROM "
                                                     "config_requests WHERE app_version = '7.1.2'");
        QCOMPARE(row, (QStringList{QStringLiteral("7.1.2"), QStringLiteral("linux"), QStringLiteral("2")}));
        // A refused request records nothing.
        QCOMPARE(m_server.request("GET", QStringLiteral("/api/config"), {}, {{"X-App-Version", "'; DROP"}}).status,
                 400);
        // The pattern finds the refused text anywhere in a stored version, so a row that kept only
        // part of the header around it would show up too.
        QVERIFY(m_server.databaseRow("SELECT 1 FROM config_requests WHERE app_version LIKE '%DROP%'").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServerConfig)
#include "tst_serverconfig.moc"
