/*
 * Runs PlainHttpClient and the ApiBase layer against scripted local peers. A test sets up the
 * peer's replies first, sends a request, waits for its task with awaitTask, and then looks at both
 * ends: the response or exception, and what the peer recorded. The request counts matter as much
 * as the replies, since they show whether a redirect was followed or a request repeated. Statuses
 * such as 401 and 500 come back as responses; exceptions stand for timeouts, broken connections,
 * oversized bodies and too many redirects.
 */
#include "core/clock.h"
#include "net/httpclientplain.h"
#include "services/apibase.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Gives ApiBase defaults for everything but the base URL, so a test names just the settings it is
// about.
class TestApi final : public ApiBase {
public:
    explicit TestApi(QString baseUrl, std::shared_ptr<HttpClient> client = nullptr,
                     std::optional<std::chrono::milliseconds> timeout = {}, std::optional<QString> token = {})
        : ApiBase(std::move(baseUrl), std::move(client), timeout, std::move(token))
    {}
};

HttpRequest request(QByteArray method, QUrl url, QByteArray body = {})
{
    // Fields not set here, such as timeout, headers and maxBodyBytes, keep their defaults; tests
    // change them on the returned object.
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.body = std::move(body);
    return r;
}

// A loopback port with nothing listening on it.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Port 0 let the system choose a free port. The number must be read before close(), after
    // which serverPort() gives 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

ScriptedReply redirectTo(const QByteArray &location, int status = 302)
{
    return ScriptedReply::empty(status).withHeader("Location", location);
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clientTimeoutAbortsAHangingRequest()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::hanging());
        TestApi api(peer.baseUrl(), nullptr, 200ms);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, awaitTask(api.get(api.uri(u"/api/slow"_s))));
        // The reply was aborted, not left open.
        QTRY_COMPARE(peer.openConnections(), 0);
    }

    void callTimeoutOverridesClientTimeout()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/api/slow"_s, ScriptedReply::json(200, "{}").withDelay(400ms));
        peer.route("POST", u"/api/hang"_s, ScriptedReply::hanging());
        TestApi limited(peer.baseUrl(), nullptr, 100ms);
        // The reply takes 400 ms, longer than the client's limit of 100 ms, so a 200 can arrive
        // only if the call's 5 s replaces that limit instead of being capped by it.
        const HttpResponse ok = awaitTask(limited.get(limited.uri(u"/api/slow"_s), {}, 5s));
        QCOMPARE(ok.status, 200);

        TestApi unlimited(peer.baseUrl());
        try {
            awaitTask(unlimited.send("POST", unlimited.uri(u"/api/hang"_s), u"{}"_s, 200ms));
            QFAIL("no timeout");
        } catch (const TimeoutError &e) {
            QCOMPARE(e.message(), u"Request timed out after 200 ms"_s);
        }
    }

    void timeLimitFollowsTheInjectedClock()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::hanging());
        auto clock = std::make_shared<ManualClock>();
        auto client = std::make_shared<PlainHttpClient>(clock);
        HttpRequest r = request("GET", peer.url(u"/api/inbox/poll"_s));
        r.timeout = 40s;
        auto task = client->send(r);
        // Makes sure that the request is under way before the clock moves.
        QVERIFY(peer.waitForRequests(1));
        clock->advance(39s);
        // Gives a timeout that came too early the chance to be delivered. Without it the isReady
        // check could pass merely because no event had been handled.
        QCoreApplication::processEvents();
        QVERIFY(!task.isReady());
        // 39 s and 1 s reach the 40 s limit exactly, which is enough to time out.
        clock->advance(1s);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, awaitTask(std::move(task)));
    }

    void timeLimitCoversRedirects()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/a"_s, redirectTo("/b").withDelay(300ms));
        peer.route("GET", u"/b"_s, ScriptedReply::json(200, "{}").withDelay(300ms));
        auto client = std::make_shared<PlainHttpClient>();
        HttpRequest r = request("GET", peer.url(u"/a"_s));
        r.timeout = 450ms; // each hop alone is within the limit
        QVERIFY_THROWS_EXCEPTION(TimeoutError, awaitTask(client->send(r)));
        // Two hops of 300 ms make 600 ms, over the limit of 450 ms. Two requests show that the
        // time ran out on the second hop, not the first.
        QCOMPARE(peer.requestCount(), 2);
    }

    void networkFailureRaisesTheTransportError()
    {
        auto client = std::make_shared<PlainHttpClient>();
        // The query holds a token so that the last check can tell whether the error text repeats
        // it.
        const QUrl url(u"http://127.0.0.1:%1/api/x?session=secret-token"_s.arg(closedPort()));
        try {
            awaitTask(client->send(request("GET", url)));
            QFAIL("no error");
        } catch (const TimeoutError &) {
            // Caught ahead of AppError, so a timeout cannot slip through as the general error.
            QFAIL("reported as a timeout");
        } catch (const AppError &e) {
            QVERIFY(!e.message().isEmpty());
            QVERIFY2(!e.message().contains(u"secret-token"_s), qPrintable(e.message()));
        }
    }

    void connectionClosedWithoutAnswerIsAnError()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/api/x"_s, ScriptedReply::closing());
        auto client = std::make_shared<PlainHttpClient>();
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(client->send(request("GET", peer.url(u"/api/x"_s)))));
    }

    void sendOnceGoesOutOnce_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("answered") << false;
        QTest::newRow("connection drops before the answer") << true;
    }

    // Qt's HTTP/1 channel sends a request again, on a new connection, when the first drops before the answer.
    void sendOnceGoesOutOnce()
    {
        QFETCH(bool, dropped);
        ScriptedHttpPeer peer;
        // The answered row echoes the request body, so the response shows that the body arrived
        // whole.
        peer.route("POST", u"/token"_s, [dropped](const RecordedRequest &r) {
            return dropped ? ScriptedReply::closing() : ScriptedReply::text(200, r.body);
        });
        auto client = std::make_shared<PlainHttpClient>();
        HttpRequest once = request("POST", peer.url(u"/token"_s), "grant_type=refresh_token&refresh_token=r1");
        once.sendOnce = true;
        if (dropped) {
            QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(client->send(once)));
        } else {
            const HttpResponse response = awaitTask(client->send(once));
            QCOMPARE(response.status, 200);
            QCOMPARE(response.body, QByteArray("grant_type=refresh_token&refresh_token=r1"));
            // The body has 41 bytes: 24 for the first pair, 1 for the ampersand and 16 for the
            // second pair. A request marked sendOnce must still announce that length.
            QCOMPARE(peer.requests().at(0).header("content-length"), std::optional<QByteArray>("41"));
        }
        // The exchange is over, so Qt's re-sending, if any, has happened.
        QCOMPARE(peer.requestCount(), 1);
    }

    void errorStatusesAreResponses()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::json(500, R"({"error":"boom"})"));
        auto client = std::make_shared<PlainHttpClient>();
        const HttpResponse r = awaitTask(client->send(request("GET", peer.url(u"/api/x"_s))));
        QCOMPARE(r.status, 500);
        QCOMPARE(r.body, QByteArray(R"({"error":"boom"})"));
        QCOMPARE(r.headers.value(u"content-type"), u"application/json; charset=utf-8"_s);
    }

    void unauthorizedWithChallengeIsAResponse()
    {
        // Qt treats a challenge specially; the authenticated client still needs the 401 itself.
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::json(401, R"({"error":"expired"})")
                         .withHeader("WWW-Authenticate", R"(Bearer error="invalid_token")"));
        // A repeat of the request would be given this reply. Status 401 and a count of 1 show that
        // there was none.
        peer.enqueue(ScriptedReply::json(200, "{}"));
        auto client = std::make_shared<PlainHttpClient>();
        HttpRequest r = request("GET", peer.url(u"/api/my-stations"_s));
        r.headers.set(u"Authorization"_s, u"Bearer old"_s);
        const HttpResponse response = awaitTask(client->send(r));
        QCOMPARE(response.status, 401);
        QCOMPARE(response.body, QByteArray(R"({"error":"expired"})"));
        QCOMPARE(peer.requestCount(), 1);
    }

    // A POST or PUT rewritten to GET loses its body, while 307 and 308 repeat method and body as
    // they were. bodyKept is false in the first row because a GET has no body to keep.
    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("secondMethod");
        QTest::addColumn<bool>("bodyKept");
        QTest::newRow("302 GET") << 302 << QByteArray("GET") << QByteArray("GET") << false;
        QTest::newRow("301 POST becomes GET") << 301 << QByteArray("POST") << QByteArray("GET") << false;
        QTest::newRow("303 PUT becomes GET") << 303 << QByteArray("PUT") << QByteArray("GET") << false;
        QTest::newRow("307 POST kept") << 307 << QByteArray("POST") << QByteArray("POST") << true;
        QTest::newRow("308 PUT kept") << 308 << QByteArray("PUT") << QByteArray("PUT") << true;
    }

    void redirects()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, secondMethod);
        QFETCH(bool, bodyKept);
        ScriptedHttpPeer peer;
        // The "*" takes any method, so a wrong method on the second hop shows up in the comparison
        // below and not as an unmatched route.
        peer.route("*", u"/old"_s, redirectTo("/new?x=1", status));
        peer.route("*", u"/new"_s, ScriptedReply::json(200, R"({"moved":true})"));
        auto client = std::make_shared<PlainHttpClient>();
        const bool hasBody = method != "GET";
        HttpRequest r = request(method, peer.url(u"/old"_s), hasBody ? QByteArray("{\"a\":1}") : QByteArray());
        if (hasBody)
            r.headers.set(u"Content-Type"_s, u"application/json"_s);
        r.headers.set(u"Authorization"_s, u"Bearer tok"_s);
        const HttpResponse response = awaitTask(client->send(r));
        QCOMPARE(response.status, 200);
        // The response reports the address it finally came from, with the relative Location
        // resolved against the peer.
        QCOMPARE(response.url, peer.url(u"/new?x=1"_s));
        QCOMPARE(peer.requestCount(), 2);
        const RecordedRequest &second = peer.requests().at(1);
        QCOMPARE(second.method, secondMethod);
        QCOMPARE(second.rawQuery, QByteArray("x=1"));
        QCOMPARE(second.body, bodyKept ? QByteArray("{\"a\":1}") : QByteArray());
        // Content-Type describes the body, so it has to go when the body goes.
        QCOMPARE(second.header("content-type").has_value(), bodyKept);
        // Same origin: the credentials go along.
        QCOMPARE(second.header("authorization"), QByteArray("Bearer tok"));
    }

    void redirectToAnotherPlainHttpOriginIsNotFollowed()
    {
        ScriptedHttpPeer peer;
        // Both peers run on this machine; a different port is enough to make another origin, and
        // the token must not reach it.
        ScriptedHttpPeer elsewhere;
        peer.enqueue(redirectTo(elsewhere.url(u"/steal"_s).toEncoded()));
        TestApi api(peer.baseUrl(), nullptr, {}, u"tok"_s);
        const HttpResponse response = awaitTask(api.get(api.uri(u"/api/x"_s)));
        // The redirect comes back as an ordinary response, and check() is what turns it into an
        // error.
        QCOMPARE(response.status, 302);
        QCOMPARE(elsewhere.requestCount(), 0);
        try {
            ApiBase::check(response);
            QFAIL("passed");
        } catch (const HttpStatusError &e) {
            QCOMPARE(e.message(), u"HTTP 302"_s);
        }
    }

    void streamedBodyIsNotResentOnRedirect()
    {
        ScriptedHttpPeer peer;
        peer.route("POST", u"/upload"_s, redirectTo("/elsewhere", 307));
        auto client = std::make_shared<PlainHttpClient>();
        HttpRequest r = request("POST", peer.url(u"/upload"_s));
        auto buffer = std::make_shared<QBuffer>();
        buffer->setData("file bytes");
        buffer->open(QIODevice::ReadOnly);
        r.bodyDevice = buffer;
        // A request with this bodyDevice does not count as repeatable. A 307 asks for the same
        // body again, so the client hands back the 307 instead of following it.
        QVERIFY(!r.repeatable());
        const HttpResponse response = awaitTask(client->send(r));
        QCOMPARE(response.status, 307);
        QCOMPARE(peer.requestCount(), 1);
        QCOMPARE(peer.requests().at(0).body, QByteArray("file bytes"));
    }

    void redirectLoopStopsAfterFive()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/loop"_s, redirectTo("/loop"));
        auto client = std::make_shared<PlainHttpClient>();
        try {
            awaitTask(client->send(request("GET", peer.url(u"/loop"_s))));
            QFAIL("no error");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), u"Redirect limit exceeded"_s);
        }
        // The first request is not a redirect, hence the 1. The route answers with another
        // redirect each time until the client gives up.
        QCOMPARE(peer.requestCount(), 1 + PlainHttpClient::kMaxRedirects);
    }

    void closeEndsOutstandingAndLaterRequests()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::hanging());
        auto client = std::make_shared<PlainHttpClient>();
        auto task = client->send(request("GET", peer.url(u"/api/inbox/poll"_s)));
        // Without this wait close() might run before the request got out, and the test would not
        // cover an outstanding one.
        QVERIFY(peer.waitForRequests(1));
        client->close();
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(std::move(task)));
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(client->send(request("GET", peer.url(u"/api/x"_s)))));
        // Still 1: the request sent after close() did not reach the peer.
        QCOMPARE(peer.requestCount(), 1);
    }

    void connectionsAreReusedAndNoCookiesAreKept()
    {
        ScriptedHttpPeer peer;
        // Path=/ makes the cookie valid for /two as well, so its absence there means that it was
        // not kept.
        peer.enqueue(ScriptedReply::json(200, "{}").withHeader("Set-Cookie", "sid=abc; Path=/"));
        peer.enqueue(ScriptedReply::json(200, "{}"));
        auto client = std::make_shared<PlainHttpClient>();
        awaitTask(client->send(request("GET", peer.url(u"/one"_s))));
        awaitTask(client->send(request("GET", peer.url(u"/two"_s))));
        QCOMPARE(peer.requestCount(), 2);
        QCOMPARE(peer.requests().at(1).connection, peer.requests().at(0).connection);
        QVERIFY(!peer.requests().at(1).header("cookie"));
    }

    // The limit of 1000 bytes is tried with three ways of marking the end of a body: an announced
    // length, the closing of the connection, and chunks. Exactly 1000 bytes must pass.
    void bodyLimit_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("tooLarge");
        const QByteArray limit(1000, 'a');
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
        QTest::newRow("announced length at the limit") << head + "Content-Length: 1000\r\n\r\n" + limit << false;
        QTest::newRow("announced length over the limit") << head + "Content-Length: 1001\r\n\r\n" + limit + 'a' << true;
        QTest::newRow("until close, at the limit") << head + "\r\n" + limit << false;
        QTest::newRow("until close, far over the limit") << head + "\r\n" + QByteArray(8 * 1024 * 1024, 'a') << true;
        // Chunk sizes are hexadecimal: 3e8 is 1000, and the second chunk adds 1 byte, which makes
        // 1001. The chunk of size 0 ends the body.
        QTest::newRow("chunked, over the limit")
            << head + "Transfer-Encoding: chunked\r\n\r\n3e8\r\n" + limit + "\r\n1\r\na\r\n0\r\n\r\n"
            << true;
    }

    void bodyLimit()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, tooLarge);
        ScriptedHttpPeer peer;
        ScriptedReply reply;
        // The row supplies the whole reply, status line and headers included. Closing afterwards
        // marks the end of the body for the rows without a length.
        reply.raw = raw;
        reply.closeAfterReply = true;
        peer.enqueue(reply);
        auto client = std::make_shared<PlainHttpClient>();
        HttpRequest r = request("GET", peer.url(u"/list"_s));
        r.maxBodyBytes = 1000;
        if (tooLarge) {
            QVERIFY_THROWS_EXCEPTION(ResponseTooLargeError, awaitTask(client->send(r)));
        } else {
            const HttpResponse response = awaitTask(client->send(r));
            QCOMPARE(response.body, QByteArray(1000, 'a'));
        }
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
