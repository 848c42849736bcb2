/*
 * Checks what ConfigApi sends and how it fails, by running it against a ScriptedHttpPeer. Each
 * test routes a reply for GET /api/config, builds the api from the peer's base URL and awaits the
 * fetch, then looks at the returned object, the recorded request or the exception. The timeout
 * test hands in a client driven by a ManualClock, so ten seconds pass without real waiting.
 */
#include "core/clock.h"
#include "net/httpclientplain.h"
#include "services/configapi.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QTest>

using namespace mirelune;

class TestConfigApi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fetchSendsVersionAndPlatformWithoutToken()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/api/config"_qs, ScriptedReply::json(200, "{\"ttlSeconds\":120}"));
        ConfigApi api(peer.baseUrl());
        const QJsonObject json = awaitTask(api.fetch(u"1.4.2"_qs, u"linux"_qs));
        QCOMPARE(json.value(u"ttlSeconds"_qs).toInt(), 120);
        QCOMPARE(peer.requestCount(), 1);
        const auto &r = peer.requests().at(0);
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, u"/api/config"_qs);
        QVERIFY(!r.hasQuery);
        QCOMPARE(r.header("x-app-version"), std::optional<QByteArray>("1.4.2"));
        QCOMPARE(r.header("x-app-platform"), std::optional<QByteArray>("linux"));
        QCOMPARE(r.header("accept"), std::optional<QByteArray>("application/json"));
        QVERIFY(!r.header("authorization").has_value());
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("status") << 503 << QByteArray("{}") << u"HTTP 503"_qs;
        QTest::newRow("list") << 200 << QByteArray("[1,2]") << u"config payload is not an object"_qs;
        QTest::newRow("text value") << 200 << QByteArray("\"x\"") << u"config payload is not an object"_qs;
        // An empty message makes failures() check just the exception type, AppError, and not its
        // wording.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QString();
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        ScriptedHttpPeer peer;
        peer.route("GET", u"/api/config"_qs, ScriptedReply::json(status, body));
        ConfigApi api(peer.baseUrl());
        try {
            awaitTask(api.fetch(u"1.0"_qs, u"linux"_qs));
            QFAIL("fetch succeeded");
        } catch (const AppError &e) {
            if (!message.isEmpty())
                QCOMPARE(e.message(), message);
        }
    }

    void fetchGivesUpAfterTenSeconds()
    {
        auto clock = std::make_shared<ManualClock>();
        ScriptedHttpPeer peer;
        peer.route("GET", u"/api/config"_qs, ScriptedReply::hanging());
        ConfigApi api(peer.baseUrl(), std::make_shared<PlainHttpClient>(clock));
        auto task = api.fetch(u"1.0"_qs, u"linux"_qs);
        // The fetch must be hanging on the peer's reply before the clock moves; otherwise the ten
        // seconds could run out before there was a request to time out.
        QVERIFY(peer.waitForRequests(1));
        clock->advance(std::chrono::milliseconds(9'900));
        // At 9,900 ms the one timer is still pending, so the fetch has not given up yet. The next
        // 100 ms bring the total to exactly 10,000 ms and fire it.
        QCOMPARE(clock->pendingTimers(), 1);
        clock->advance(std::chrono::milliseconds(100));
        QVERIFY_THROWS_EXCEPTION(TimeoutError, awaitTask(std::move(task)));
    }
};

QTEST_GUILESS_MAIN(TestConfigApi)
#include "tst_configapi.moc"
