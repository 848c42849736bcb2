// The playback controller's choice of live transport against a scripted backend: signed out plays the station
// directly without any server call; signed in plays the mirror and keeps it alive, falls back to the relay
// (plain http) or the station itself (https) when the mirror fails; the stall watch recovers; live nudges.
#include "core/clockprovider.h"
#include "net/httpclientplain.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "playback/livetransport.h"
#include "providers/audioproviders.h"
#include "providers/proxyproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/proxyapi.h"
#include "support/fakeaudioengine.h"
#include "support/scriptedhttppeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace mirelune;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

RadioStation stationOf(const QString &id, const QString &url)
{
    RadioStation s;
    s.stationuuid = id;
    s.name = u"Station "_s + id;
    s.url = url;
    return s;
}

} // namespace

// Each test gets a fresh peer, clock, registry and notifier from init(). Tests drive the
// controller from three sides, with the peer's scripted answers, the fake engine's reports and the
// manual clock, then look at the opened URL, the engine's calls and the recorded requests.
class TestLivePlaybackTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpPeer> m_peer;
    std::shared_ptr<ManualClock> m_clock;
    // Not owned; the factory in init() sets it when the controller asks for an engine.
    FakeAudioEngine *m_engine = nullptr;
    std::unique_ptr<ServiceRegistry> m_registry;
    std::shared_ptr<AudioNotifier> m_notifier;

    QString playlistUrl() const { return m_peer->baseUrl() + u"/api/radio/hls/k1/index.m3u8?session=tok"_s; }

    // The expiry is counted from the manual clock. Tests move it by minutes at most, so the hour
    // never runs out during one.
    void signIn() { m_registry->owner(storeProvider)->setOidcTokens(u"tok"_s, m_clock->now().addSecs(3600)); }

    // Must be called before play(), which asks for the mirror. 200 returns a playlist on this same
    // peer, while another status carries an error body and leads to the fallback.
    void mirrorAnswers(int status)
    {
        const QByteArray ok = QJsonDocument(QJsonObject{{u"stationKey"_s, u"k1"_s},
                                                        {u"playlistUrl"_s, playlistUrl()},
                                                        {u"nowPlayingUrl"_s, QJsonValue::Null}})
                                  .toJson(QJsonDocument::Compact);
        m_peer->route("POST", u"/api/radio/hls/start"_s,
                      status == 200 ? ScriptedReply::json(200, ok)
                                    : ScriptedReply::json(status, "{\"error\":\"the station answered HTTP 503\"}"));
    }

    // Runs play until the engine is asked to open a source, and opens it.
    void playAndOpen(const RadioStation &station)
    {
        m_notifier->play(station);
        // The first look happens right after play(), so the engine must exist by the time that
        // call returns.
        QTRY_VERIFY(m_engine->hasPendingLoad());
        m_engine->completeLoad();
        // The fake's call list grows over its lifetime, so an exact count of 1 limits this helper
        // to one use per test.
        QTRY_COMPARE(m_engine->calls.count(u"play"_s), 1);
        // The fake does not change state by itself; this report is what tells the controller that
        // playback is running.
        m_engine->report(true, ProcessingState::ready);
    }

    // Keeps the order of arrival, so at(0) is the earliest request to that path.
    QList<RecordedRequest> requestsTo(const QString &path) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : m_peer->requests())
            if (r.path == path)
                out.append(r);
        return out;
    }

private Q_SLOTS:
    void init()
    {
        // The peer comes first because its address goes into the ProxyApi built below.
        m_peer = std::make_unique<ScriptedHttpPeer>();
        // Paths without a route of their own, such as the keepalives, get an empty success.
        m_peer->setFallback(ScriptedReply::json(200, "{}"));
        m_clock = std::make_shared<ManualClock>();
        m_registry = std::make_unique<ServiceRegistry>(std::vector<Override>{
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(m_clock)),
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  auto e = std::make_unique<FakeAudioEngine>();
                                  m_engine = e.get();
                                  return std::unique_ptr<AudioEngine>(std::move(e));
                              })),
            overrideWithValue(proxyApiProvider,
                              std::make_shared<ProxyApi>(m_peer->baseUrl(), std::make_shared<PlainHttpClient>(),
                                                         std::optional<QString>(u"tok"_s))),
        });
        m_notifier = m_registry->owner(audioPlayerProvider);
    }
    void cleanup()
    {
        // Users go before what they use: the notifier, then the registry, and the peer they send
        // requests to last.
        m_notifier.reset();
        m_registry.reset();
        m_peer.reset();
    }

    void signedOutMakesNoServerCall_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << u"http://127.0.0.1:9/live"_s;
        QTest::newRow("https") << u"https://127.0.0.1:9/live"_s;
    }
    void signedOutMakesNoServerCall()
    {
        QFETCH(QString, url);
        playAndOpen(stationOf(u"1"_s, url));
        QCOMPARE(m_engine->urls.last(), QUrl(url));
        QVERIFY(!m_notifier->state().liveSeekable);
        // Signed in, 60 s are enough to bring a keepalive, so 300 s without one show that no timer
        // was started.
        m_clock->advance(300s);
        // A request would arrive through a real socket, so its absence is watched for 200 ms of
        // real time.
        QVERIFY(!m_peer->waitForRequests(1, 200ms));
    }

    void signedInPlaysTheMirrorAndKeepsItAlive()
    {
        signIn();
        mirrorAnswers(200);
        playAndOpen(stationOf(u"1"_s, u"http://127.0.0.1:9/live"_s));
        QCOMPARE(m_engine->urls.last(), QUrl(playlistUrl()));
        QVERIFY(m_notifier->state().liveSeekable);
        QCOMPARE(QJsonDocument::fromJson(requestsTo(u"/api/radio/hls/start"_s).at(0).body).object(),
                 QJsonObject({{u"url"_s, u"http://127.0.0.1:9/live"_s}}));
        // The key comes from stationKey in the start answer and reappears in the keepalive path
        // below.
        QCOMPARE(m_notifier->liveTransport().hlsKey(), std::optional<QString>(u"k1"_s));
        m_clock->advance(60s);
        QTRY_COMPARE(requestsTo(u"/api/radio/hls/k1/keepalive"_s).size(), 1);

        // Stopping forgets the session: no more keepalives.
        m_notifier->stop();
        QVERIFY(!m_notifier->liveTransport().hlsKey());
        // Counted after the stop, so that only requests made from here on would fail the check.
        const int before = m_peer->requestCount();
        m_clock->advance(300s);
        QVERIFY(!m_peer->waitForRequests(before + 1, 200ms));
    }

    void mirrorFailureFallsBackToTheRelayForPlainHttp()
    {
        signIn();
        mirrorAnswers(502);
        playAndOpen(stationOf(u"1"_s, u"http://127.0.0.1:9/live"_s));
        const QUrl played = m_engine->urls.last();
        QCOMPARE(played.path(), u"/api/radio/relay"_s);
        // The station's address is percent-encoded inside the query, so the items are decoded
        // before they are compared.
        const auto items = QUrlQuery(played).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0), qMakePair(u"url"_s, u"http://127.0.0.1:9/live"_s));
        QCOMPARE(items.at(1), qMakePair(u"session"_s, u"tok"_s));
        // The sid value is not known beforehand, so only its name is checked here; the value is
        // matched against the keepalive body further down.
        QCOMPARE(items.at(2).first, u"sid"_s);
        QVERIFY(!m_notifier->state().liveSeekable);
        // Falling back is not a failure to the listener, so no notice may appear.
        QVERIFY(!m_notifier->state().errorNotice);

        m_clock->advance(60s);
        QTRY_COMPARE(requestsTo(u"/api/radio/relay/keepalive"_s).size(), 1);
        QCOMPARE(QJsonDocument::fromJson(requestsTo(u"/api/radio/relay/keepalive"_s).at(0).body)
                     .object()
                     .value(u"sid"_s)
                     .toString(),
                 items.at(2).second);
    }

    void mirrorFailureFallsBackToTheStationForHttps()
    {
        signIn();
        mirrorAnswers(502);
        playAndOpen(stationOf(u"1"_s, u"https://127.0.0.1:9/live"_s));
        QCOMPARE(m_engine->urls.last(), QUrl(u"https://127.0.0.1:9/live"_s));
        // Without a relay session there is nothing to keep alive, which also shows that the relay
        // was not tried and left open.
        QVERIFY(!m_notifier->liveTransport().relaySessionId());
    }

    void vanishedPlaylistRecoversThroughANewStart()
    {
        signIn();
        mirrorAnswers(200);
        playAndOpen(stationOf(u"1"_s, u"http://127.0.0.1:9/live"_s));
        QCOMPARE(m_notifier->state().status, PlayStatus::playing);
        // The playlist disappears only after playback has begun, so the start itself succeeds.
        m_peer->route("GET", u"/api/radio/hls/k1/index.m3u8"_s, ScriptedReply::json(404, "{}"));
        m_clock->advance(8s);
        // The read must have finished before time moves again, otherwise the next step would meet
        // one still in flight. After this first miss the status must still be playing; the second
        // 8 s bring it to loading.
        QTRY_VERIFY(!m_notifier->liveTransport().playlistReadPending());
        QCOMPARE(m_notifier->state().status, PlayStatus::playing);
        m_clock->advance(8s);
        QTRY_COMPARE(m_notifier->state().status, PlayStatus::loading);
        // The first recovery delay, then a new start asks for the mirror again.
        m_clock->advance(2s);
        // One start came from playAndOpen() and the second from the recovery, hence 2.
        QTRY_COMPARE(requestsTo(u"/api/radio/hls/start"_s).size(), 2);
    }

    void dvrNudge_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("seek");
        // Targets are held inside the window and given in milliseconds: 10 - 30 = -20 becomes 0,
        // 295 + 30 = 325 becomes the end at 300 s, and 200 - 30 = 170 stays as it is.
        QTest::newRow("back at 10 s: start of the window") << 10 << -30 << u"seek 0"_s;
        QTest::newRow("forward 5 s before the end: live") << 295 << 30 << u"seek 300000"_s;
        QTest::newRow("back inside") << 200 << -30 << u"seek 170000"_s;
    }
    void dvrNudge()
    {
        QFETCH(int, position);
        QFETCH(int, seconds);
        QFETCH(QString, seek);
        playAndOpen(stationOf(u"1"_s, u"http://127.0.0.1:9/live.m3u8"_s));
        // The duration is the window's length. It and the position must be reported before the
        // nudge, which works out its target from both.
        m_engine->reportDuration(300s);
        m_engine->reportPosition(std::chrono::seconds(position));
        m_notifier->dvrNudge(seconds);
        QCOMPARE(m_engine->calls.last(), seek);
    }

    void dvrNudgeNeedsAWindow()
    {
        playAndOpen(stationOf(u"1"_s, u"http://127.0.0.1:9/live.m3u8"_s));
        // 19 s are too short to count as a window. With a longer one, 10 - 30 would be cut to 0
        // and sent as a seek, so the absence of a seek shows that the nudge was ignored.
        m_engine->reportDuration(19s);
        m_engine->reportPosition(10s);
        m_notifier->dvrNudge(-30);
        QVERIFY(!m_engine->calls.join(u' ').contains(u"seek"_s));
    }
};

QTEST_GUILESS_MAIN(TestLivePlaybackTransport)
#include "tst_liveplaybacktransport.moc"
