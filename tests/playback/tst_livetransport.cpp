// The live server sessions on an injected clock against the scripted loopback peer: fallback and relay, HLS
// keepalive and neighbour prefetch, the stall watch, the now-playing poll, the relay renewal and the titles read
// from the station itself.
#include "audio/streampeer.h"
#include "net/httpclientplain.h"
#include "playback/livecontext.h"
#include "playback/livetransport.h"
#include "playback/skiplists.h"
#include "services/proxyapi.h"
#include "support/scriptedhttppeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Counts requests as they are sent (synchronously), so that a test can tell that none was made.
class CountingClient final : public HttpClient {
public:
    // Wraps a real client: requests still go out over the loopback, and the list shows what was
    // asked for even if no answer has come yet.
    explicit CountingClient(std::shared_ptr<HttpClient> inner) : m_inner(std::move(inner)) {}
    // The address is noted before the first co_await, and a QCoro task starts running when it is
    // called, so the list has grown by the time send() returns. It also has to be noted before the
    // request is moved away.
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        sent.append(request.url);
        co_return co_await m_inner->send(std::move(request));
    }
    void close() override { m_inner->close(); }
    QList<QUrl> sent;

private:
    std::shared_ptr<HttpClient> m_inner;
};

// The id serves as the name as well. Leaving out the resolved address gives a station that has
// none.
RadioStation stationAt(const QString &id, const QString &url, const QString &resolved = {})
{
    RadioStation s;
    s.stationuuid = id;
    s.name = id;
    s.url = url;
    s.urlResolved = resolved;
    return s;
}

// A live playlist of at most three segments that ends with the given number: playlist(7) lists
// seg000005.ts, seg000006.ts and seg000007.ts, while playlist(1) begins at seg000000.ts. The stall
// watch compares the last of these lines from one read to the next.
QByteArray playlist(int newest)
{
    QByteArray out = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = std::max(0, newest - 2); i <= newest; ++i)
        out += "#EXTINF:2.0,\nseg" + QByteArray::number(i).rightJustified(6, '0') + ".ts\n";
    return out;
}

} // namespace

// The test is the transport's controller: it answers for the player and the account.
class TestLiveTransport : public QObject, public LiveContext, public LiveAccount {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpPeer> m_peer;
    std::shared_ptr<ManualClock> m_clock;
    // Two clients, so that the tests can count separately. This one carries the playlist reads and
    // the now-playing polls; m_apiClient carries the calls to the service, such as keepalives and
    // prefetches.
    std::shared_ptr<CountingClient> m_plain;
    std::shared_ptr<CountingClient> m_apiClient;
    SkipLists m_skips;
    std::unique_ptr<LiveTransport> m_transport;

    // The token the account holds now. Emptying it signs the account out as far as credentials()
    // is concerned.
    std::optional<QString> m_token;
    // What a renewal brings; an empty string makes the renewal fail.
    QString m_freshToken;
    bool m_playing = true;
    std::optional<QString> m_title;
    QStringList m_recoveries;
    QStringList m_reopened;
    // Counts the calls. A title set twice to the same text would not show in m_title alone.
    int m_titlesSet = 0;
    mutable PlayerState m_player;

    // The state is put together from the plain test fields at each call, so a test just flips
    // m_playing or m_title. That is why m_player is mutable. The reference returned is to the same
    // object each time, and the next call overwrites what it shows.
    const PlayerState &playerState() const override
    {
        m_player.status = m_playing ? PlayStatus::playing : PlayStatus::paused;
        m_player.streamTitle = m_title;
        return m_player;
    }
    void setStreamTitle(const QString &title) override
    {
        m_title = title;
        ++m_titlesSet;
    }
    void recoverLive(const QString &reason) override { m_recoveries.append(reason); }
    // Answers at once without opening anything; the addresses are kept so that the tests can take
    // their queries apart.
    QCoro::Task<> reopenLive(QString url) override
    {
        m_reopened.append(url);
        co_return;
    }
    // No expiry is known, so every fresh token is a renewed one.
    StreamCredentials credentials() const override { return {m_token, std::nullopt, m_token.has_value()}; }
    QCoro::Task<std::optional<QString>> renewAccessToken() const override
    {
        co_return m_freshToken.isEmpty() ? std::nullopt : std::optional<QString>(m_freshToken);
    }
    // Made anew with the current token, so a test that removes or restores m_token affects the
    // very next request.
    std::shared_ptr<ProxyApi> proxyApi() const override
    {
        return std::make_shared<ProxyApi>(m_peer->baseUrl(), m_apiClient, m_token);
    }

    // One stall-watch period, waiting until the playlist read it started has been judged.
    void tick()
    {
        // Advancing the clock fires the watch at once, but the playlist read it starts is a real
        // loopback request that needs the event loop. QTRY_VERIFY keeps that loop running until
        // the read is over, so that one tick means exactly one judged read.
        m_clock->advance(LiveTransport::kStallWatchInterval);
        QTRY_VERIFY(!m_transport->playlistReadPending());
    }

private Q_SLOTS:
    // The peer and the clients are built before the transport that uses them. The playing state
    // and both tokens start out good, so a test sets only what it wants to go wrong.
    void init()
    {
        m_peer = std::make_unique<ScriptedHttpPeer>();
        m_clock = std::make_shared<ManualClock>();
        m_plain = std::make_shared<CountingClient>(std::make_shared<PlainHttpClient>());
        m_apiClient = std::make_shared<CountingClient>(std::make_shared<PlainHttpClient>());
        m_token = u"tok"_s;
        m_freshToken = u"fresh"_s;
        m_playing = true;
        m_title.reset();
        m_recoveries.clear();
        m_reopened.clear();
        m_titlesSet = 0;
        m_skips.clear();
        m_transport = std::make_unique<LiveTransport>(m_clock, m_plain, *this, *this, m_skips);
    }
    void cleanup()
    {
        // The transport goes first, so it has stopped reading before the peer it reads from is
        // gone.
        m_transport.reset();
        m_peer.reset();
    }

    // The newest segment is the last line that is neither blank nor a tag starting with #. The
    // line is trimmed, so carriage returns and spaces cannot make one segment look like two. With
    // no such line the result is empty, which the stall watch counts as a missed read.
    void newestSegmentLine_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QByteArray>>("expected");
        QTest::newRow("last of several") << playlist(7) << std::optional<QByteArray>("seg000007.ts");
        QTest::newRow("CRLF and spaces") << QByteArray("#EXTM3U\r\n  a.ts  \r\n#EXTINF:1,\r\n b.ts\r\n\r\n")
                                         << std::optional<QByteArray>("b.ts");
        QTest::newRow("only tags") << QByteArray("#EXTM3U\n#EXT-X-ENDLIST\n") << std::optional<QByteArray>();
        QTest::newRow("empty") << QByteArray() << std::optional<QByteArray>();
    }
    void newestSegmentLine()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QByteArray>, expected);
        QCOMPARE(LiveTransport::newestSegmentLine(body), expected);
    }

    // The next station comes before the previous one, and the list wraps. With four entries, index
    // 0 gives 1 and then 3. With two entries both directions lead to the same station, which is
    // listed once; with one entry the neighbour would be the station itself, so nothing is left.
    void neighbourUrls_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("middle") << 4 << 1 << QStringList{u"http://s/2"_s, u"http://s/0"_s};
        QTest::newRow("wraps at the start") << 4 << 0 << QStringList{u"http://s/1"_s, u"http://s/3"_s};
        QTest::newRow("wraps at the end") << 4 << 3 << QStringList{u"http://s/0"_s, u"http://s/2"_s};
        QTest::newRow("two entries: one neighbour") << 2 << 0 << QStringList{u"http://s/1"_s};
        QTest::newRow("one entry") << 1 << 0 << QStringList{};
        QTest::newRow("no index") << 4 << -1 << QStringList{};
    }
    void neighbourUrls()
    {
        QFETCH(int, size);
        QFETCH(int, index);
        QFETCH(QStringList, expected);
        QList<RadioStation> list;
        // The address ends in the index, so the expected list can be read as positions.
        for (int i = 0; i < size; ++i)
            list.append(stationAt(QString::number(i), u"http://s/"_s + QString::number(i)));
        QCOMPARE(LiveTransport::neighbourUrls(list, index), expected);
    }

    void neighbourUrlsPreferResolvedAndDropEmpty()
    {
        const QList<RadioStation> list{stationAt(u"a"_s, u"http://a"_s, u"http://a-resolved"_s),
                                       stationAt(u"b"_s, u"http://b"_s), stationAt(u"c"_s, QString())};
        // Seen from the middle, the next station has no address and is left out, and the previous
        // one is named by its resolved address. One entry remains.
        QCOMPARE(LiveTransport::neighbourUrls(list, 1), QStringList{u"http://a-resolved"_s});
    }

    // Two reasons not to use the relay: the station is https, or there is no token to put into the
    // relay's address. The scheme is written in capitals to show that its case does not matter and
    // that the address comes back unchanged.
    void fallbackWithoutRelay_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::newRow("https station") << u"HTTPS://st.example/live"_s << std::optional<QString>(u"tok"_s);
        QTest::newRow("no token") << u"http://st.example/live"_s << std::optional<QString>();
    }
    void fallbackWithoutRelay()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, token);
        QCOMPARE(m_transport->fallbackUrl(url, token), url);
        QVERIFY(!m_transport->relaySessionId());
        // Two keepalive periods without a request show that no timer was armed, which the missing
        // session id alone would not prove.
        m_clock->advance(LiveTransport::kRelayKeepaliveInterval * 2);
        QVERIFY(m_apiClient->sent.isEmpty());
    }

    void plainHttpFallsBackToTheRelayAndKeepsItAlive()
    {
        // The station's address has a query of its own. It must be encoded inside the relay's
        // address, or its part after the question mark could mix with the relay's items; the count
        // of exactly three items below would then be off.
        const QString url = m_transport->fallbackUrl(u"http://st.example/live?x=1"_s, u"tok"_s);
        const QString sid = m_transport->relaySessionId().value_or(QString());
        QVERIFY(!QUuid::fromString(sid).isNull());
        // A random UUID, so that the ids of separate sessions do not collide.
        QCOMPARE(QUuid::fromString(sid).version(), QUuid::Random);
        const QUrl relay(url);
        QCOMPARE(relay.path(), u"/api/radio/relay"_s);
        const auto items = QUrlQuery(relay).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0), qMakePair(u"url"_s, u"http://st.example/live?x=1"_s));
        QCOMPARE(items.at(1), qMakePair(u"session"_s, u"tok"_s));
        QCOMPARE(items.at(2), qMakePair(u"sid"_s, sid));

        m_peer->route("POST", u"/api/radio/relay/keepalive"_s, ScriptedReply::json(200, "{}"));
        // The keepalive is due at 60 s: nothing at 59 s, the first request one second later. The
        // client's list is enough to check for silence, as it grows the moment a request is sent.
        m_clock->advance(59s);
        QVERIFY(m_apiClient->sent.isEmpty());
        m_clock->advance(1s);
        // The clock does not wait for the network. The first keepalive has to reach the peer
        // before the clock moves on to the second.
        QVERIFY(m_peer->waitForRequests(1));
        m_clock->advance(60s);
        QVERIFY(m_peer->waitForRequests(2));
        for (const RecordedRequest &r : m_peer->requests())
            QCOMPARE(QJsonDocument::fromJson(r.body).object().value(u"sid"_s).toString(), sid);

        // Forgetting the relay stops its keepalive.
        m_transport->forgetRelay();
        m_clock->advance(120s);
        QCOMPARE(m_apiClient->sent.size(), 2);
        QVERIFY(!m_transport->relayedUrl());
    }

    void relayRenewalReopensWithAFreshToken()
    {
        // An hour or a minute on this clock may bring many keepalives; the general answer takes
        // care of them, as this test is about the reopened address.
        m_peer->setFallback(ScriptedReply::json(200, "{}"));
        m_transport->fallbackUrl(u"http://st.example/live"_s, u"tok"_s);
        const QString sid = *m_transport->relaySessionId();
        // One second short of the renewal nothing may be reopened; the next second brings it.
        m_clock->advance(LiveTransport::kRelayRenewal - 1s);
        QVERIFY(m_reopened.isEmpty());
        m_clock->advance(1s);
        QCOMPARE(m_reopened.size(), 1);
        // The address is reopened with the fresh token but with the same station and the same sid,
        // so the relay session and its keepalive carry on.
        const QUrlQuery query(QUrl(m_reopened.at(0)));
        QCOMPARE(query.queryItemValue(u"session"_s), u"fresh"_s);
        QCOMPARE(query.queryItemValue(u"sid"_s), sid);
        QCOMPARE(query.queryItemValue(u"url"_s, QUrl::FullyDecoded), u"http://st.example/live"_s);
        // Re-armed with the full delay.
        m_clock->advance(LiveTransport::kRelayRenewal);
        QCOMPARE(m_reopened.size(), 2);
    }

    // A renewal that cannot be made when it falls due is tried again after 60 s and not after
    // another full period. The first try finds playback paused, the second finds no token, and the
    // third succeeds with the token that has turned up by then.
    void relayRenewalWaitsWhileNotPlayingOrWithoutToken()
    {
        m_peer->setFallback(ScriptedReply::json(200, "{}"));
        m_transport->fallbackUrl(u"http://st.example/live"_s, u"tok"_s);
        m_playing = false;
        m_clock->advance(LiveTransport::kRelayRenewal);
        QVERIFY(m_reopened.isEmpty());
        m_playing = true;
        m_freshToken.clear();
        m_clock->advance(60s);
        QVERIFY(m_reopened.isEmpty());
        m_freshToken = u"later"_s;
        m_clock->advance(60s);
        QCOMPARE(m_reopened.size(), 1);
        QCOMPARE(QUrlQuery(QUrl(m_reopened.at(0))).queryItemValue(u"session"_s), u"later"_s);
    }

    void hlsKeepaliveThenPrefetch()
    {
        m_peer->setFallback(ScriptedReply::json(200, "{}"));
        // The current station between the two neighbours, the next one first.
        const QList<RadioStation> list{stationAt(u"p"_s, u"http://n/2"_s), stationAt(u"c"_s, u"http://c"_s),
                                       stationAt(u"n"_s, u"http://n/1"_s)};
        // The neighbours to prefetch come from the skip list around the current station, not from
        // the transport itself.
        m_skips.setStations(list, list.at(1));
        m_transport->startHls({u"key1"_s, m_peer->baseUrl() + u"/p.m3u8"_s, std::nullopt});
        m_playing = false; // keeps the stall watch quiet
        m_clock->advance(59s);
        QVERIFY(m_apiClient->sent.isEmpty());
        m_clock->advance(1s);
        // The keepalive goes out first and the prefetch follows it, both in the one period that
        // has passed.
        QVERIFY(m_peer->waitForRequests(2));
        QCOMPARE(m_peer->requests().at(0).path, u"/api/radio/hls/key1/keepalive"_s);
        QCOMPARE(m_peer->requests().at(1).path, u"/api/radio/hls/prefetch"_s);
        // The exact text is compared, so the order of the two addresses counts as well.
        QCOMPARE(QJsonDocument::fromJson(m_peer->requests().at(1).body).toJson(QJsonDocument::Compact),
                 QByteArray("{\"urls\":[\"http://n/1\",\"http://n/2\"]}"));

        // Without a token nothing is sent; once the session is forgotten neither.
        m_token.reset();
        // A period without a token is passed over in silence. The session stays, and stopHls() is
        // what ends it below.
        m_clock->advance(60s);
        QCOMPARE(m_apiClient->sent.size(), 2);
        m_token = u"tok"_s;
        m_transport->stopHls();
        // Five periods, with the token back in place, so its absence cannot be the reason for the
        // silence.
        m_clock->advance(300s);
        QCOMPARE(m_apiClient->sent.size(), 2);
        QVERIFY(!m_transport->hlsKey());
        QVERIFY(!m_transport->playlistUrl());
    }

    void frozenPlaylistRecoversAfter38Seconds()
    {
        m_peer->route("GET", u"/p.m3u8"_s, ScriptedReply::text(200, playlist(5)));
        // startHls() runs the watch as well, as the tests after this one show. Starting it twice
        // must not double the reads, and the five ticks below do give exactly five.
        m_transport->startStallWatch();
        m_transport->startHls({u"k"_s, m_peer->baseUrl() + u"/p.m3u8"_s, std::nullopt});
        // First read at 8 s sees the segment; the same line until 46 s is within the limit.
        for (int i = 0; i < 5; ++i)
            tick();
        QCOMPARE(m_plain->sent.size(), 5);
        QVERIFY(m_recoveries.isEmpty());
        tick(); // 48 s: unchanged for 40 s
        QCOMPARE(m_recoveries, QStringList{u"HLS playlist stalled"_s});
    }

    void movingPlaylistNeverRecovers()
    {
        // Each read gets a playlist one segment further on. Fifteen ticks cover 120 s, more than
        // three times what a frozen playlist is allowed, so it is the changing line that keeps the
        // recovery away.
        int newest = 0;
        m_peer->route("GET", u"/p.m3u8"_s,
                      [&newest](const RecordedRequest &) { return ScriptedReply::text(200, playlist(++newest)); });
        m_transport->startHls({u"k"_s, m_peer->baseUrl() + u"/p.m3u8"_s, std::nullopt});
        for (int i = 0; i < 15; ++i)
            tick();
        QCOMPARE(m_plain->sent.size(), 15);
        QVERIFY(m_recoveries.isEmpty());
    }

    // Three ways in which a read brings no segment: an error status, a good answer with only a tag
    // in it, and a connection that closes without an answer. They count the same.
    void twoMissedReadsRecover_data()
    {
        QTest::addColumn<ScriptedReply>("miss");
        QTest::newRow("404") << ScriptedReply::json(404, "{}");
        QTest::newRow("no segment line") << ScriptedReply::text(200, "#EXTM3U\n");
        QTest::newRow("connection closed") << ScriptedReply::closing();
    }
    void twoMissedReadsRecover()
    {
        QFETCH(ScriptedReply, miss);
        m_peer->route("GET", u"/p.m3u8"_s, miss);
        m_transport->startHls({u"k"_s, m_peer->baseUrl() + u"/p.m3u8"_s, std::nullopt});
        // A single miss is tolerated, since one failed read may pass by itself. The second in a
        // row, at 16 s, calls for recovery under a reason of its own, well before the limit for a
        // frozen playlist.
        tick();
        QVERIFY(m_recoveries.isEmpty());
        tick();
        QCOMPARE(m_recoveries, QStringList{u"HLS playlist gone"_s});
    }

    void aGoodReadBetweenMissesResetsTheCount()
    {
        int read = 0;
        m_peer->route("GET", u"/p.m3u8"_s, [&read](const RecordedRequest &) {
            // Odd reads fail and even ones succeed, so six ticks make three misses but never two
            // in a row. The good answers name a new segment each time, which keeps the limit for a
            // frozen playlist out of the picture.
            return ++read % 2 ? ScriptedReply::json(404, "{}") : ScriptedReply::text(200, playlist(read));
        });
        m_transport->startHls({u"k"_s, m_peer->baseUrl() + u"/p.m3u8"_s, std::nullopt});
        for (int i = 0; i < 6; ++i)
            tick();
        QVERIFY(m_recoveries.isEmpty());
    }

    // The route would answer 404 and lead to a recovery after two reads. While paused there are no
    // reads at all, through the 15 periods that fit into 120 s.
    void noPlaylistReadsUnlessPlaying()
    {
        m_peer->route("GET", u"/p.m3u8"_s, ScriptedReply::json(404, "{}"));
        m_playing = false;
        m_transport->startHls({u"k"_s, m_peer->baseUrl() + u"/p.m3u8"_s, std::nullopt});
        m_clock->advance(120s);
        QVERIFY(m_plain->sent.isEmpty());
        QVERIFY(m_recoveries.isEmpty());
    }

    void nowPlayingPollSetsNewTitles()
    {
        // One title for each of the four polls, at once and after 15, 30 and 45 s. The handler
        // takes them from the front and would go on with the last one if more polls came.
        QStringList titles{u"A – One"_s, u"A – One"_s, u""_s, u"B – Two"_s};
        m_peer->route("GET", u"/np"_s, [&titles](const RecordedRequest &) {
            const QString title = titles.isEmpty() ? u"B – Two"_s : titles.takeFirst();
            return ScriptedReply::json(
                200, QJsonDocument(QJsonObject{{u"title"_s, title}, {u"source"_s, u"icy"_s}}).toJson());
        });
        // Not playing keeps the playlist reads away, as no playlist is served here. The poll runs
        // all the same.
        m_playing = false;
        m_transport->startHls({u"k"_s, m_peer->baseUrl() + u"/p.m3u8"_s, m_peer->baseUrl() + u"/np?old=1"_s});
        // Polled at once, with the query replaced by the cache breaker alone.
        QVERIFY(m_peer->waitForRequests(1));
        const RecordedRequest first = m_peer->requests().at(0);
        // The clock has not moved since the poll was sent, so its present time is the very value
        // in the query. The old=1 from the given address must be gone.
        QCOMPARE(first.rawQuery, "t=" + QByteArray::number(m_clock->nowMs()));
        // The poll goes through the plain client and must not carry the account's token.
        QVERIFY(!first.header("authorization"));
        QTRY_COMPARE(m_title, std::optional<QString>(u"A – One"_s));
        for (int i = 1; i <= 3; ++i) {
            m_clock->advance(15s);
            // Lets this poll arrive before the clock starts the next one, so that the titles are
            // handed out in order.
            QVERIFY(m_peer->waitForRequests(i + 1));
        }
        QTRY_COMPARE(m_title, std::optional<QString>(u"B – Two"_s));
        // The repeated and the empty title changed nothing.
        QCOMPARE(m_titlesSet, 2);
    }

    void nowPlayingSourceNoneStopsThePoll()
    {
        m_peer->route("GET", u"/np"_s, ScriptedReply::json(200, "{\"title\":null,\"source\":\"none\"}"));
        m_transport->startNowPlayingPoll(m_peer->baseUrl() + u"/np"_s);
        QVERIFY(m_peer->waitForRequests(1));
        // The source "none" says that no titles will come, so the transport forgets the address.
        // The minute after that would hold four more polls, and the count stays at one.
        QTRY_VERIFY(!m_transport->nowPlayingUrl());
        m_clock->advance(60s);
        QCOMPARE(m_plain->sent.size(), 1);
    }

    // A failed poll changes nothing and does not end the polling. The 503 carries both a title and
    // the source "none", and neither may be believed; the answer that is not JSON is skipped in
    // the same way. The third poll then sets its title as usual.
    void nowPlayingFailuresAreIgnored()
    {
        m_peer->route("GET", u"/np"_s, ScriptedReply::json(503, "{\"title\":\"X\",\"source\":\"none\"}"));
        m_transport->startNowPlayingPoll(m_peer->baseUrl() + u"/np"_s);
        QVERIFY(m_peer->waitForRequests(1));
        // Setting the route again replaces its answer for the next poll.
        m_peer->route("GET", u"/np"_s, ScriptedReply::text(200, "not json"));
        m_clock->advance(15s);
        QVERIFY(m_peer->waitForRequests(2));
        m_peer->route("GET", u"/np"_s, ScriptedReply::json(200, "{\"title\":\"Y\",\"source\":\"icy\"}"));
        m_clock->advance(15s);
        QTRY_COMPARE(m_title, std::optional<QString>(u"Y"_s));
        QVERIFY(m_transport->nowPlayingUrl());
    }

    // A speaker plays what it fetches itself; the titles come over a connection of our own.
    void stationTitlesAreReadForAnOutputThatCannotReportThem()
    {
        StreamPeer station;
        // In an ICY stream, icy-metaint gives the number of audio bytes between two pieces of
        // metadata, 16 here. The body brings three of these, the middle one with an empty title.
        station.reply("/live",
                      {"ICY 200 OK\r\nicy-metaint:16\r\n\r\n" +
                       icyStreamBody(16, {"StreamTitle='First';", "StreamTitle='';", "StreamTitle='Second';"})});
        m_transport->readStationTitles(station.url(u"/live"_s).toString());
        QVERIFY(m_transport->readingStationTitles());
        // Waiting for the second title means that the empty one before it has already been read,
        // so the count that follows is final.
        QTRY_COMPARE(m_title, std::optional<QString>(u"Second"_s));
        // The empty title changed nothing.
        QCOMPARE(m_titlesSet, 2);
        // Stopping ends the extra connection, which would otherwise stay open for as long as the
        // station sends.
        m_transport->stopStationTitles();
        QVERIFY(!m_transport->readingStationTitles());
    }

    // The poll is started first and is running when the station's titles are asked for. The
    // request is then turned down, so the titles come from one source and two of them cannot
    // overwrite each other.
    void noStationTitlesWhileTheMirrorBringsThem()
    {
        m_peer->route("GET", u"/np"_s, ScriptedReply::json(200, "{\"title\":\"Mirror\",\"source\":\"icy\"}"));
        m_transport->startNowPlayingPoll(m_peer->baseUrl() + u"/np"_s);
        m_transport->readStationTitles(u"http://127.0.0.1:9/live"_s);
        QVERIFY(!m_transport->readingStationTitles());
        // Refusing the second source leaves the poll itself untouched, and its title still
        // arrives.
        QTRY_COMPARE(m_title, std::optional<QString>(u"Mirror"_s));
    }
};

QTEST_GUILESS_MAIN(TestLiveTransport)
#include "tst_livetransport.moc"
