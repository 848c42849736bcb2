// Contract tests of the HLS mirror and relay client against the scripted loopback peer: exact methods, paths,
// queries, headers, bodies and time limits, and the errors of failed calls.
#include "net/httpclientplain.h"
#include "providers/proxyproviders.h"
#include "services/proxyapi.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Passes requests on and remembers them, so that the time limit each call sets can be seen.
class RecordingClient final : public HttpClient {
public:
    // Shares ownership of the inner client, which does the real sending.
    explicit RecordingClient(std::shared_ptr<HttpClient> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        // The request is copied into the list before it is moved into the inner client. In the
        // other order, the list would hold a moved-from request.
        requests.append(request);
        co_return co_await m_inner->send(std::move(request));
    }
    void close() override { m_inner->close(); }

    // In the order sent, and recorded even if sending then fails. The peer can't see a time limit,
    // so the tests read it here.
    QList<HttpRequest> requests;

private:
    std::shared_ptr<HttpClient> m_inner;
};

// A body that is not a JSON object gives an empty object, so a comparison with the expected fields
// fails instead of crashing.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Gives the message of the AppError that the call throws, or an empty string if it throws nothing,
// so comparing with an expected message also catches a call that wrongly succeeds. Other
// exceptions pass through.
QString errorOf(std::function<void()> call)
{
    try {
        call();
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

} // namespace

// Each test scripts a reply on the peer, runs one call to its end with awaitTask, then checks two
// records: the peer's, for what went over the wire, and the recording client's, for the time
// limit.
class TestProxyApi : public QObject {
    Q_OBJECT
    std::unique_ptr<ScriptedHttpPeer> m_peer;
    std::shared_ptr<RecordingClient> m_client;

    // The token here belongs to the client and is separate from the session token passed to each
    // call. With nullopt the client has no bearer token, and the session travels in the query
    // instead.
    ProxyApi api(std::optional<QString> token) const { return ProxyApi(m_peer->baseUrl(), m_client, token); }

private Q_SLOTS:
    void init()
    {
        // A new peer and client for each test and each data row, so index 0 in both records is the
        // first request of the current test.
        m_peer = std::make_unique<ScriptedHttpPeer>();
        m_client = std::make_shared<RecordingClient>(std::make_shared<PlainHttpClient>());
    }
    void cleanup()
    {
        // The client goes before the peer, so its connections are given up while the server they
        // lead to still exists.
        m_client.reset();
        m_peer.reset();
    }

    void hlsStartRequestAndResult_data()
    {
        QTest::addColumn<std::optional<QString>>("clientToken");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("client with token")
            << std::optional<QString>(u"tok"_s) << QByteArray() << QByteArray("Bearer tok");
        // The session t+k= must arrive as t%2Bk%3D. A bare plus sign in a query is often read as a
        // space, which would change the token.
        QTest::newRow("client without token")
            << std::optional<QString>() << QByteArray("session=t%2Bk%3D") << QByteArray();
    }
    void hlsStartRequestAndResult()
    {
        QFETCH(std::optional<QString>, clientToken);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, authorization);
        m_peer->route(
            "POST", u"/api/radio/hls/start"_s,
            ScriptedReply::json(
                200, "{\"stationKey\":\"k1\",\"playlistUrl\":\"http://h/p.m3u8\",\"nowPlayingUrl\":\"http://h/np\"}"));
        // The session token differs from the client's tok on purpose: in the row with a token, the
        // header must carry tok and the query must stay empty, so mixing up the two would show.
        const HlsStartResult result =
            awaitTask(api(clientToken).hlsStart(u"t+k="_s, u"http://station.example/live?a=1&b"_s));
        QCOMPARE(result.stationKey, u"k1"_s);
        QCOMPARE(result.playlistUrl, u"http://h/p.m3u8"_s);
        QCOMPARE(result.nowPlayingUrl, std::optional<QString>(u"http://h/np"_s));

        const RecordedRequest &r = m_peer->requests().at(0);
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, u"/api/radio/hls/start"_s);
        QCOMPARE(r.rawQuery, query);
        // A missing header is turned into an empty array, so the row without a token can expect an
        // empty value.
        QCOMPARE(r.header("authorization").value_or(QByteArray()), authorization);
        QCOMPARE(r.header("content-type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(bodyOf(r), QJsonObject({{u"url"_s, u"http://station.example/live?a=1&b"_s}}));
        // Starting a mirror has its own limit of 40 seconds, set on the request itself.
        QCOMPARE(m_client->requests.at(0).timeout, std::optional<std::chrono::milliseconds>(std::chrono::seconds(40)));
    }

    void hlsStartWithoutNowPlaying()
    {
        m_peer->route("POST", u"/api/radio/hls/start"_s,
                      ScriptedReply::json(
                          200, "{\"stationKey\":\"k\",\"playlistUrl\":\"http://h/p.m3u8\",\"nowPlayingUrl\":null}"));
        // A JSON null must become an empty optional, not an empty string.
        QCOMPARE(awaitTask(api(u"t"_s).hlsStart(u"t"_s, u"http://s"_s)).nowPlayingUrl, std::nullopt);
    }

    void hlsStartFailureCarriesTheBody()
    {
        m_peer->route("POST", u"/api/radio/hls/start"_s,
                      ScriptedReply::json(502, "{\"error\":\"the station answered HTTP 503\"}"));
        const QString message = errorOf([&] { awaitTask(api(u"t"_s).hlsStart(u"t"_s, u"http://s"_s)); });
        // The message of a failed start is the status followed by the raw body, so the reason
        // given by the server reaches the caller.
        QCOMPARE(message, u"HTTP 502: {\"error\":\"the station answered HTTP 503\"}"_s);
    }

    void keepaliveRequest()
    {
        // The station key ab/c contains a slash, which has to be sent as %2F. Unescaped, it would
        // split into two path segments and miss this route.
        m_peer->route("POST", u"/api/radio/hls/ab%2Fc/keepalive"_s, ScriptedReply::json(200, "{}"));
        awaitTask(api(std::nullopt).hlsKeepalive(u"tok"_s, u"ab/c"_s));
        const RecordedRequest &r = m_peer->requests().at(0);
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, u"/api/radio/hls/ab%2Fc/keepalive"_s);
        QCOMPARE(r.rawQuery, QByteArray("session=tok"));
        QVERIFY(r.body.isEmpty());
        QVERIFY(!r.header("content-type"));
        // Unlike start and prefetch, keepalive sets no limit of its own on the request.
        QCOMPARE(m_client->requests.at(0).timeout, std::nullopt);

        m_peer->route("POST", u"/api/radio/hls/gone/keepalive"_s, ScriptedReply::json(404, "{\"error\":\"no\"}"));
        // Here the message is the status alone; the body of the reply is left out, unlike for a
        // failed start.
        QCOMPARE(errorOf([&] { awaitTask(api(u"t"_s).hlsKeepalive(u"t"_s, u"gone"_s)); }), u"HTTP 404"_s);
    }

    void prefetchRequest()
    {
        m_peer->route("POST", u"/api/radio/hls/prefetch"_s, ScriptedReply::json(200, "{}"));
        awaitTask(api(u"t"_s).hlsPrefetch(u"t"_s, {u"http://a/1"_s, u"https://b/2"_s}));
        const RecordedRequest &r = m_peer->requests().at(0);
        QCOMPARE(r.path, u"/api/radio/hls/prefetch"_s);
        QCOMPARE(r.rawQuery, QByteArray());
        QCOMPARE(r.header("authorization"), std::optional<QByteArray>("Bearer t"));
        // Compact JSON makes this an exact text comparison, which also fixes the order of the
        // addresses.
        QCOMPARE(QJsonDocument::fromJson(r.body).toJson(QJsonDocument::Compact),
                 QByteArray("{\"urls\":[\"http://a/1\",\"https://b/2\"]}"));
        QCOMPARE(m_client->requests.at(0).timeout, std::optional<std::chrono::milliseconds>(std::chrono::seconds(12)));

        // Routes the same method and path a second time. The new reply must take the place of the
        // first, or the call below would succeed.
        m_peer->route("POST", u"/api/radio/hls/prefetch"_s, ScriptedReply::json(500, "{}"));
        QCOMPARE(errorOf([&] { awaitTask(api(u"t"_s).hlsPrefetch(u"t"_s, {u"http://a/1"_s})); }), u"HTTP 500"_s);
    }

    void prefetchOfNothingSendsNothing()
    {
        awaitTask(api(u"t"_s).hlsPrefetch(u"t"_s, {}));
        // An empty list has to finish without error and before anything reaches the client. No
        // route is set up because none should be needed.
        QVERIFY(m_client->requests.isEmpty());
    }

    void relayUrl_data()
    {
        QTest::addColumn<bool>("clientHasToken");
        QTest::addColumn<std::optional<QString>>("sid");
        QTest::addColumn<QString>("expected");
        // The station address is itself a query value, so its own separators are escaped: ?a=1&b=2
        // becomes %3Fa%3D1%26b%3D2. Otherwise b=2 would be taken as a parameter of the relay.
        const QString prefix =
            u"/api/radio/relay?url=http%3A%2F%2Fst.example%3A8000%2Flive%3Fa%3D1%26b%3D2&session=t%2Bk%3D"_s;
        QTest::newRow("with sid") << false << std::optional<QString>(u"0b9d6f9e-4c1e-4e7a-9a55-2f1f4b1c9d21"_s)
                                  << prefix + u"&sid=0b9d6f9e-4c1e-4e7a-9a55-2f1f4b1c9d21"_s;
        QTest::newRow("without sid") << false << std::optional<QString>() << prefix;
        // The engine fetches the URL itself: the session goes in even when the client has a bearer token.
        QTest::newRow("client with token") << true << std::optional<QString>(u"s"_s) << prefix + u"&sid=s"_s;
    }
    void relayUrl()
    {
        QFETCH(bool, clientHasToken);
        QFETCH(std::optional<QString>, sid);
        QFETCH(QString, expected);
        const ProxyApi proxy = api(clientHasToken ? std::optional<QString>(u"bearer"_s) : std::nullopt);
        QCOMPARE(proxy.relayUrl(u"t+k="_s, u"http://st.example:8000/live?a=1&b=2"_s, sid),
                 m_peer->baseUrl() + expected);
        // Building the address is pure text work and must not send a request.
        QVERIFY(m_client->requests.isEmpty());
    }

    void relayKeepaliveRequest()
    {
        m_peer->route("POST", u"/api/radio/relay/keepalive"_s, ScriptedReply::json(200, "{}"));
        awaitTask(api(u"t"_s).relayKeepalive(u"t"_s, u"sid-1"_s));
        const RecordedRequest &r = m_peer->requests().at(0);
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.rawQuery, QByteArray());
        // The sid travels in the JSON body here, while relayUrl puts it in the query.
        QCOMPARE(bodyOf(r), QJsonObject({{u"sid"_s, u"sid-1"_s}}));

        m_peer->route("POST", u"/api/radio/relay/keepalive"_s, ScriptedReply::json(404, "{}"));
        QCOMPARE(errorOf([&] { awaitTask(api(u"t"_s).relayKeepalive(u"t"_s, u"x"_s)); }), u"HTTP 404"_s);
    }
};

QTEST_GUILESS_MAIN(TestProxyApi)
#include "tst_proxyapi.moc"
