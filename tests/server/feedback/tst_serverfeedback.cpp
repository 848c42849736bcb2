// End-to-end tests of what the program's crash reporter delivers, which needs no session.
#include "support/serverlauncher.h"

#include <QTest>

using namespace mirelune;

// Posts crash reports without any Authorization header and checks both the status and the number
// of rows in crash_reports. The data rows share one server and one database, so the table grows as
// they run, and each row is judged by the difference it makes, not by a total.
class TestServerFeedback : public QObject {
    Q_OBJECT

private:
    ServerLauncher m_server;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }

    void crashReports_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // In a raw string the \n stays a backslash and an n, which JSON reads as a line break
        // inside the stack trace.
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
        const QString before = m_server.databaseRow("SELECT count(*) FROM crash_reports").value(0);
        const ServerReply reply = m_server.request("POST", QStringLiteral("/api/crash-reports"), body,
                                                   {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, status);
        const QString after = m_server.databaseRow("SELECT count(*) FROM crash_reports").value(0);
        // 202 must add exactly one row and 400 none. If two reports are stored before a good one,
        // the count goes from 2 to 3; after a bad one it stays at 2.
        QCOMPARE(after.toInt() - before.toInt(), status == 202 ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestServerFeedback)
#include "tst_serverfeedback.moc"
