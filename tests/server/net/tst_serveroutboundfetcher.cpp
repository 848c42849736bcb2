// The server's one fetcher of user-given addresses: which addresses it refuses, and that every redirect is judged
// like the first request. Refusals are checked on parsed and numeric addresses; the only connections made go to a
// small HTTP server of the test's own on 127.0.0.1.
#include "server/net/outboundfetcher.h"

#include "support/scriptedhttppeer.h"

#include <httplib.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(FetchFailure)

namespace {

using Clock = std::chrono::steady_clock;

FetchRequest within(std::chrono::milliseconds limit, std::size_t maxBytes = 2 * 1024 * 1024)
{
    FetchRequest request;
    request.deadline = Clock::now() + limit;
    request.maxBytes = maxBytes;
    return request;
}

} // namespace

class TestServerOutboundFetcher : public QObject {
    Q_OBJECT

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;

    std::string local(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // Only 127.0.0.1 is let through, as an exception: every other loopback form stays refused.
    OutboundFetcher onlyTestServer() const
    {
        FetchPolicy policy;
        policy.allowedAddresses = {"127.0.0.1"};
        return OutboundFetcher(policy);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The fetcher hangs up on bodies it does not want; the test's server must survive writing to them.
        ::signal(SIGPIPE, SIG_IGN);
        m_server.Get("/page",
                     [](const httplib::Request &, httplib::Response &res) { res.set_content("hello", "text/plain"); });
        m_server.Get(R"(/hop/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            const int left = std::stoi(req.matches[1]);
            res.status = 302;
            res.set_header("Location", left > 1 ? "/hop/" + std::to_string(left - 1) : std::string("/page"));
        });
        m_server.Get("/redirect", [](const httplib::Request &req, httplib::Response &res) {
            res.status = 302;
            if (req.has_param("to"))
                res.set_header("Location", req.get_param_value("to"));
        });
        m_server.Get("/status/404", [](const httplib::Request &, httplib::Response &res) {
            res.status = 404;
            res.set_content("gone", "text/plain");
        });
        m_server.Get("/big", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(3 * 1024 * 1024, 'x'), "text/plain");
        });
        // Unannounced length, so that only counting can stop it.
        m_server.Get("/endless", [](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider("audio/mpeg", [](std::size_t, httplib::DataSink &sink) {
                static const std::string chunk(1024, '\x55');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        m_server.Get("/slow", [](const httplib::Request &, httplib::Response &res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            res.set_content("late", "text/plain");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        QVERIFY(m_port > 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    void cleanupTestCase()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    void judgesAddressesByRange_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("kind"); // empty: an ordinary public address
        const auto row = [](const char *address, const char *kind) {
            QTest::newRow(address) << QString::fromLatin1(address) << QString::fromLatin1(kind);
        };
        row("8.8.8.8", "");
        row("1.1.1.1", "");
        row("127.0.0.1", "loopback");
        row("127.255.255.254", "loopback");
        row("10.1.2.3", "private");
        row("172.16.0.1", "private");
        row("172.31.255.255", "private");
        row("172.32.0.1", "");
        row("192.168.1.1", "private");
        row("169.254.169.254", "link-local");
        row("100.64.0.1", "shared address space");
        row("100.127.255.255", "shared address space");
        row("100.128.0.1", "");
        row("0.0.0.0", "this network");
        row("0.1.2.3", "this network");
        row("224.0.0.251", "multicast");
        row("239.255.255.250", "multicast");
        row("255.255.255.255", "reserved");
        row("::", "unspecified");
        row("::1", "loopback");
        row("fc00::1", "private");
        row("fd12:3456::1", "private");
        row("fe80::1", "link-local");
        row("ff02::1", "multicast");
        row("::ffff:127.0.0.1", "loopback");
        row("::ffff:10.0.0.1", "private");
        row("::ffff:169.254.0.1", "link-local");
        row("::ffff:8.8.8.8", "");
        row("::127.0.0.1", "loopback");
        row("64:ff9b::a00:1", "private");
        row("2002:c0a8:101::1", "private");
        row("2001:4860:4860::8888", "");
        row("2606:4700::1111", "");
        row("not-an-address", "invalid");
        row("fe80::1%lo", "invalid");
    }

    void judgesAddressesByRange()
    {
        QFETCH(QString, address);
        QFETCH(QString, kind);
        const char *found = localAddressKind(address.toStdString());
        QCOMPARE(QString::fromLatin1(found ? found : ""), kind);
    }

    // Every spelling of loopback resolves to a refused address; none of these needs a DNS server.
    void refusesLocalHostsHoweverSpelled_data()
    {
        QTest::addColumn<QString>("host");
        for (const char *host : {"localhost", "127.0.0.2", "127.1", "2130706433", "0x7f000001", "017700000001", "::1",
                                 "::ffff:127.0.0.1", "0.0.0.0"})
            QTest::newRow(host) << QString::fromLatin1(host);
    }

    void refusesLocalHostsHoweverSpelled()
    {
        QFETCH(QString, host);
        FetchFailure failure = FetchFailure::None;
        std::string error;
        QVERIFY(!OutboundFetcher(FetchPolicy{}).checkedAddress(host.toStdString(), failure, error));
        QCOMPARE(failure, FetchFailure::Refused);
        QVERIFY2(error.find("refusing") != std::string::npos, error.c_str());

        FetchPolicy permissive;
        permissive.allowLocal = true;
        QVERIFY(OutboundFetcher(permissive).checkedAddress(host.toStdString(), failure, error).has_value());
    }

    void anExceptionCoversItsAddressOnly()
    {
        FetchFailure failure = FetchFailure::None;
        std::string error;
        const OutboundFetcher fetcher = onlyTestServer();
        QCOMPARE(fetcher.checkedAddress("127.0.0.1", failure, error), std::optional<std::string>("127.0.0.1"));
        QVERIFY(!fetcher.checkedAddress("127.0.0.2", failure, error));
        QCOMPARE(failure, FetchFailure::Refused);
        QVERIFY(!fetcher.checkedAddress("::1", failure, error));
        QVERIFY(!fetcher.checkedAddress("::ffff:127.0.0.1", failure, error));
    }

    void followsAndChecksRedirects_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<FetchFailure>("failure");
        QTest::addColumn<int>("redirects");
        const auto to = [](const std::string &target) {
            return QString::fromStdString("/redirect?to=" + httplib::detail::encode_query_param(target));
        };
        const std::string port = std::to_string(m_port);
        QTest::newRow("no redirect") << QStringLiteral("/page") << FetchFailure::None << 0;
        QTest::newRow("relative Location") << to("page") << FetchFailure::None << 1;
        QTest::newRow("five redirects") << QStringLiteral("/hop/5") << FetchFailure::None << 5;
        QTest::newRow("six redirects") << QStringLiteral("/hop/6") << FetchFailure::TooManyRedirects << 5;
        // The refused targets have nothing listening: a fetcher that connected anyway would fail as Unreachable.
        QTest::newRow("to another loopback address")
            << to("http://127.0.0.2:" + port + "/page") << FetchFailure::Refused << 1;
        QTest::newRow("to a mapped address")
            << to("http://[::ffff:127.0.0.2]:" + port + "/page") << FetchFailure::Refused << 1;
        QTest::newRow("to a decimal address")
            << to("http://2130706434:" + port + "/page") << FetchFailure::Refused << 1;
        QTest::newRow("to ftp") << to("ftp://127.0.0.1/file") << FetchFailure::BadRedirect << 1;
        QTest::newRow("to user information")
            << to("http://user:secret@127.0.0.1:" + port + "/page") << FetchFailure::BadRedirect << 1;
        QTest::newRow("without Location") << QStringLiteral("/redirect") << FetchFailure::BadRedirect << 0;
        QTest::newRow("error status") << QStringLiteral("/status/404") << FetchFailure::HttpStatus << 0;
    }

    void followsAndChecksRedirects()
    {
        QFETCH(QString, path);
        QFETCH(FetchFailure, failure);
        QFETCH(int, redirects);
        const FetchResult result = onlyTestServer().fetch(local(path.toStdString()), within(std::chrono::seconds(5)));
        QVERIFY2(result.failure == failure, result.error.c_str());
        QCOMPARE(result.redirects, redirects);
        if (failure == FetchFailure::None) {
            QCOMPARE(result.body, std::string("hello"));
            QVERIFY(result.complete);
            QCOMPARE(result.url, local("/page"));
        }
    }

    void refusesTheFirstAddressBeforeConnecting_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<FetchFailure>("failure");
        QTest::newRow("other loopback") << QStringLiteral("http://127.0.0.2/page") << FetchFailure::Refused;
        QTest::newRow("ipv6 loopback") << QStringLiteral("http://[::1]:1/page") << FetchFailure::Refused;
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/page") << FetchFailure::BadUrl;
        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/page") << FetchFailure::BadUrl;
        QTest::newRow("user information") << QStringLiteral("http://a:b@127.0.0.1/page") << FetchFailure::BadUrl;
        QTest::newRow("empty") << QString() << FetchFailure::BadUrl;
    }

    void refusesTheFirstAddressBeforeConnecting()
    {
        QFETCH(QString, url);
        QFETCH(FetchFailure, failure);
        const FetchResult result = onlyTestServer().fetch(url.toStdString(), within(std::chrono::seconds(5)));
        QVERIFY2(result.failure == failure, result.error.c_str());
        QVERIFY(!result.error.empty());
    }

    void enforcesSizeAndTime()
    {
        const OutboundFetcher fetcher = onlyTestServer();
        const FetchResult big = fetcher.fetch(local("/big"), within(std::chrono::seconds(5)));
        QCOMPARE(big.failure, FetchFailure::TooLarge);

        const FetchResult endless = fetcher.fetch(local("/endless"), within(std::chrono::seconds(5), 64 * 1024));
        QCOMPARE(endless.failure, FetchFailure::TooLarge);

        const auto started = Clock::now();
        const FetchResult slow = fetcher.fetch(local("/slow"), within(std::chrono::milliseconds(150)));
        QVERIFY2(slow.failure == FetchFailure::TimedOut, slow.error.c_str());
        QVERIFY(Clock::now() - started < std::chrono::milliseconds(500));
    }

    void aProbeStopsAfterItsFirstBytes()
    {
        FetchRequest probe = within(std::chrono::seconds(5), 8 * 1024);
        probe.stopAtLimit = true;
        const FetchResult capped = onlyTestServer().fetch(local("/endless"), probe);
        QVERIFY2(capped.ok(), capped.error.c_str());
        QCOMPARE(capped.body.size(), std::size_t{8 * 1024});
        QVERIFY(!capped.complete);

        FetchRequest peek = within(std::chrono::seconds(5));
        peek.peekBytes = 2048;
        int calls = 0;
        peek.enough = [&calls](const FetchResult &soFar) {
            ++calls;
            return soFar.header("Content-Type") == "audio/mpeg";
        };
        const FetchResult peeked = onlyTestServer().fetch(local("/endless"), peek);
        QVERIFY2(peeked.ok(), peeked.error.c_str());
        QCOMPARE(calls, 1);
        QVERIFY(peeked.body.size() >= 2048 && peeked.body.size() < 64 * 1024);
    }

    // The fetcher speaks the server's own stream client, so stream servers of the Shoutcast lineage, which answer
    // "ICY 200 OK", are read like any other; what is not HTTP at all says so.
    void readsTheAnswersOfStreamServers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty when the fetch must succeed
        QTest::newRow("ICY status line") << QByteArray("ICY 200 OK\r\nicy-name: Old\r\n\r\nabc") << QByteArray("abc")
                                         << QString();
        QTest::newRow("HTTP/1.0 until close")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\nabc") << QByteArray("abc") << QString();
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "2\r\nab\r\n1\r\nc\r\n0\r\n\r\n")
                                 << QByteArray("abc") << QString();
        QTest::newRow("neither HTTP nor ICY")
            << QByteArray("SOURCE 200 OK\r\n\r\nabc") << QByteArray()
            << QStringLiteral("127.0.0.1 sent an answer that is neither HTTP nor ICY");
    }

    void readsTheAnswersOfStreamServers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        mirelune::ScriptedHttpPeer peer;
        mirelune::ScriptedReply raw;
        raw.raw = answer;
        raw.closeAfterReply = true;
        peer.route("GET", QStringLiteral("/station"), raw);
        FetchResult result;
        std::atomic<bool> done = false;
        // The peer answers from this thread's event loop while the fetch waits on another.
        std::thread fetching([&] {
            result = onlyTestServer().fetch("http://127.0.0.1:" + std::to_string(peer.port()) + "/station",
                                            within(std::chrono::seconds(10)));
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        fetching.join();
        QCOMPARE(QString::fromStdString(result.error), error);
        QCOMPARE(result.ok(), error.isEmpty());
        QCOMPARE(QByteArray::fromStdString(result.body), body);
    }

    void resolvesReferences_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("expected");
        const QString page = QStringLiteral("http://radio.example:8000/a/b/page.html?x=1");
        QTest::newRow("absolute") << page << QStringLiteral("https://cdn.example/s.mp3")
                                  << QStringLiteral("https://cdn.example/s.mp3");
        QTest::newRow("scheme-relative") << page << QStringLiteral("//cdn.example/s")
                                         << QStringLiteral("http://cdn.example/s");
        QTest::newRow("host-relative") << page << QStringLiteral("/live?q=1")
                                       << QStringLiteral("http://radio.example:8000/live?q=1");
        QTest::newRow("relative") << page << QStringLiteral("listen.pls")
                                  << QStringLiteral("http://radio.example:8000/a/b/listen.pls");
        QTest::newRow("dot segments") << page << QStringLiteral("../../icon.png")
                                      << QStringLiteral("http://radio.example:8000/icon.png");
        QTest::newRow("above the root") << page << QStringLiteral("../../../../x")
                                        << QStringLiteral("http://radio.example:8000/x");
        QTest::newRow("query only") << page << QStringLiteral("?y=2")
                                    << QStringLiteral("http://radio.example:8000/a/b/page.html?y=2");
        QTest::newRow("blanks") << page << QStringLiteral("  my stream.mp3 ")
                                << QStringLiteral("http://radio.example:8000/a/b/my%20stream.mp3");
        QTest::newRow("fragment dropped")
            << page << QStringLiteral("s.m3u#top") << QStringLiteral("http://radio.example:8000/a/b/s.m3u");
        QTest::newRow("origin without path") << QStringLiteral("http://radio.example") << QStringLiteral("s.pls")
                                             << QStringLiteral("http://radio.example/s.pls");
    }

    void resolvesReferences()
    {
        QFETCH(QString, base);
        QFETCH(QString, reference);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(resolveUrl(base.toStdString(), reference.toStdString())), expected);
    }
};

QTEST_GUILESS_MAIN(TestServerOutboundFetcher)
#include "tst_serveroutboundfetcher.moc"
