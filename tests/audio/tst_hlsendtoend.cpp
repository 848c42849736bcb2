// Live radio through the reference backend's mirror and relay, with libmpv on the null output: a signed-in
// listener plays the mirror, rewinds 30 s and returns to live; one who joins an older mirror starts at live and can
// rewind to its oldest segment; a killed encoder is recovered; a plain-http station
// whose mirror cannot start plays through the relay and keeps its sid alive; an https station falls back to its own
// URL; a signed-out listener never calls the server.
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "platform/audioenginempv.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "playback/livetransport.h"
#include "providers/audioproviders.h"
#include "providers/proxyproviders.h"
#include "providers/radioproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/proxyapi.h"
#include "services/radioapi.h"
#include "support/enginetest.h"
#include "support/serverlauncher.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <signal.h>

using namespace mirelune;
using namespace mirelune::enginetest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

RadioStation station(const QString &name, const QString &url)
{
    RadioStation s;
    s.stationuuid = name;
    s.name = name;
    s.url = url;
    return s;
}

// The ffmpeg process writing into `dir`, found by its command line; 0 when there is none.
qint64 encoderWriting(const QString &dir)
{
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile file(u"/proc/%1/cmdline"_s.arg(entry));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray cmdline = file.readAll();
            if (cmdline.startsWith("ffmpeg") && cmdline.contains(dir.toUtf8()))
                return pid;
        }
    }
    return 0;
}

// The controller with a real engine against one server; signed in when given tokens.
struct Rig {
    std::shared_ptr<Clock> clock;
    MpvAudioEngine *engine = nullptr;
    std::unique_ptr<ServiceRegistry> registry;
    std::shared_ptr<AudioNotifier> notifier;

    Rig(ServerLauncher &server, const DevTokens *tokens, std::shared_ptr<Clock> c = std::make_shared<SystemClock>())
        : clock(std::move(c))
    {
        const QString base = server.baseUrl().toString();
        const std::optional<QString> token = tokens ? std::optional<QString>(tokens->accessToken) : std::nullopt;
        registry = std::make_unique<ServiceRegistry>(std::vector<Override>{
            overrideWithValue(clockProvider, clock),
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  auto e = std::make_unique<MpvAudioEngine>(nullOutput());
                                  engine = e.get();
                                  return std::unique_ptr<AudioEngine>(std::move(e));
                              })),
            overrideWithValue(radioApiProvider, std::make_shared<RadioApi>(base, std::make_shared<PlainHttpClient>())),
            overrideWithValue(proxyApiProvider,
                              std::make_shared<ProxyApi>(base, std::make_shared<PlainHttpClient>(), token)),
        });
        if (tokens)
            registry->owner(storeProvider)->setOidcTokens(tokens->accessToken, clock->now().addSecs(tokens->expiresIn));
        notifier = registry->owner(audioPlayerProvider);
    }
    ~Rig() { notifier->stop(); }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    const PlayerState &state() const { return notifier->state(); }
    double behindLive() const
    {
        return (state().duration.value_or(0ms) - state().position.value_or(0ms)).count() / 1000.0;
    }
};

} // namespace

class TestHlsEndToEnd : public QObject {
    Q_OBJECT

    ServerLauncher m_server;
    DevTokens m_alice;

    int serverLogCount(const ServerLauncher &server, const QString &needle) const
    {
        return static_cast<int>(server.output().count(needle));
    }

    // A mirror that bob starts first and that ages while the other tests run.
    QString m_agedStation;
    QString m_agedPlaylist;

    ServerReply startMirror(const DevTokens &tokens, const QString &stationUrl)
    {
        const QByteArray body = "{\"url\":\"" + stationUrl.toUtf8() + "\"}";
        return m_server.request(
            "POST", u"/api/radio/hls/start"_s, body,
            {{"Authorization", "Bearer " + tokens.accessToken.toUtf8()}, {"Content-Type", "application/json"}});
    }

    // Seconds of audio the mirror's playlist lists now.
    double listedSeconds(const QString &playlistUrl)
    {
        const QUrl url(playlistUrl);
        const ServerReply reply = m_server.request("GET", url.path() + u"?"_s + url.query(QUrl::FullyEncoded));
        double total = 0;
        static const QRegularExpression extinf(u"#EXTINF:([0-9.]+)"_s);
        for (auto it = extinf.globalMatch(QString::fromUtf8(reply.body)); it.hasNext();)
            total += it.next().captured(1).toDouble();
        return total;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start({u"--hls-segment-seconds"_s, u"1"_s, u"--hls-window-seconds"_s, u"120"_s,
                                 u"--title-interval"_s, u"5"_s}),
                 qPrintable(m_server.output()));
        m_alice = m_server.signIn(u"alice"_s);
        QVERIFY2(m_alice.isValid(), qPrintable(m_alice.error));
        const DevTokens bob = m_server.signIn(u"bob"_s);
        QVERIFY2(bob.isValid(), qPrintable(bob.error));
        m_agedStation = m_server.url(u"/stream/aac?station=aged"_s).toString();
        const ServerReply started = startMirror(bob, m_agedStation);
        QCOMPARE(started.status, 200);
        m_agedPlaylist = QJsonDocument::fromJson(started.body).object().value(u"playlistUrl"_s).toString();
        QVERIFY(!m_agedPlaylist.isEmpty());
    }

    void mirrorPlaysRewindsAndRecovers()
    {
        Rig rig(m_server, &m_alice);
        rig.notifier->play(station(u"Mirror"_s, m_server.url(u"/stream/mp3?station=e2e"_s).toString()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 20000);
        QVERIFY(rig.state().liveSeekable);
        const std::optional<QString> key = rig.notifier->liveTransport().hlsKey();
        QVERIFY(key);

        // Titles arrive (from the engine or from the mirror's now-playing poll).
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().streamTitle.has_value(), 15000);

        // Once the window holds more than 30 s, rewind 30 s: within a segment (1 s) plus reporting slack.
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().duration && *rig.state().duration > 36s, 60000);
        QVERIFY(rig.state().liveDvrAvailable());
        QTRY_VERIFY_WITH_TIMEOUT(rig.behindLive() < 3.0, 10000);
        const double atStart = rig.behindLive();
        rig.notifier->dvrNudge(-30);
        QTRY_VERIFY_WITH_TIMEOUT(rig.behindLive() > atStart + 25.0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 10000);
        // Position reports settle after the seek: take the third one from now.
        QSignalSpy positions(rig.engine, &AudioEngine::positionChanged);
        QTRY_VERIFY_WITH_TIMEOUT(positions.size() >= 3, 10000);
        const double rewound = rig.behindLive() - atStart;
        qInfo("rewinding 30 s moved %.2f s further behind live (%.2f s behind)", rewound, rig.behindLive());
        QVERIFY2(std::abs(rewound - 30.0) <= 1.5, qPrintable(QString::number(rewound)));
        // Forward 30 s returns to live.
        rig.notifier->dvrNudge(+30);
        QTRY_VERIFY_WITH_TIMEOUT(rig.behindLive() < 3.0, 10000);
        qInfo("behind live after forward 30 s: %.2f s", rig.behindLive());

        // Rewound again, the engine has half a minute of audio in hand when the mirror's encoder is killed: it
        // keeps playing, and the stall watch finds the playlist gone and recovers through a new mirror.
        rig.notifier->dvrNudge(-30);
        QTRY_VERIFY_WITH_TIMEOUT(rig.behindLive() > 25.0, 10000);
        const QString dir = m_server.dataDir() + u"/hls/"_s + *key;
        const qint64 pid = encoderWriting(dir);
        QVERIFY(pid > 0);
        QTest::ignoreMessage(QtWarningMsg, "HLS playlist gone; recovering Mirror");
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(rig.notifier->liveTransport().hlsKey() != key &&
                                     rig.notifier->liveTransport().hlsKey().has_value() &&
                                     rig.state().status == PlayStatus::playing,
                                 60000);
    }

    void joinedMirrorStartsAtLiveAndRewindsToItsOldestSegment()
    {
        // Older than the rewind asked for below; the device joins it only now.
        QTRY_VERIFY_WITH_TIMEOUT(listedSeconds(m_agedPlaylist) > 40.0, 90000);
        const double listed = listedSeconds(m_agedPlaylist);
        Rig rig(m_server, &m_alice);
        rig.notifier->play(station(u"Aged"_s, m_agedStation));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 20000);
        QVERIFY(rig.state().liveSeekable);
        // At once: the whole window is there, and playing starts at its live end.
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().duration && rig.state().position, 5000);
        const double window = rig.state().duration->count() / 1000.0;
        qInfo("listed %.1f s, window %.1f s, %.2f s behind live", listed, window, rig.behindLive());
        QVERIFY2(window >= listed - 3.0, qPrintable(QString::number(window)));
        QVERIFY2(rig.behindLive() < 3.0, qPrintable(QString::number(rig.behindLive())));

        // Back to the oldest segment: it plays from there.
        rig.notifier->seek(0ms);
        QTRY_VERIFY_WITH_TIMEOUT(rig.behindLive() > window - 5.0 && rig.state().position < 5s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 10000);
        const auto from = *rig.state().position;
        QTRY_VERIFY_WITH_TIMEOUT(*rig.state().position > from + 1s, 10000);

        // Forward 30 s from ten seconds short of live lands on live, not past it.
        rig.notifier->seek(*rig.state().duration - 10s);
        QTRY_VERIFY_WITH_TIMEOUT(rig.behindLive() < 12.0 && rig.behindLive() > 8.0, 10000);
        rig.notifier->dvrNudge(+30);
        QTRY_VERIFY_WITH_TIMEOUT(rig.behindLive() < 3.0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 10000);
    }

    void plainHttpMirrorFailurePlaysTheRelay()
    {
        // A second server with room for one mirror, which bob takes.
        ServerLauncher full;
        QVERIFY2(full.start({u"--max-mirrors"_s, u"1"_s}), qPrintable(full.output()));
        const DevTokens alice = full.signIn(u"alice"_s);
        const DevTokens bob = full.signIn(u"bob"_s);
        QVERIFY(alice.isValid() && bob.isValid());
        const QByteArray body = "{\"url\":\"" + full.url(u"/stream/aac"_s).toString().toUtf8() + "\"}";
        QCOMPARE(full.request("POST", u"/api/radio/hls/start"_s, body,
                              {{"Authorization", "Bearer " + bob.accessToken.toUtf8()},
                               {"Content-Type", "application/json"}})
                     .status,
                 200);

        auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTime());
        Rig rig(full, &alice, clock);
        const QString stationUrl = full.url(u"/stream/mp3?station=relay"_s).toString();
        rig.notifier->play(station(u"Relay"_s, stationUrl));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 20000);
        QVERIFY(!rig.state().liveSeekable);
        const std::optional<QString> sid = rig.notifier->liveTransport().relaySessionId();
        QVERIFY(sid);
        // Its keepalive names that sid: the server knows it as alice's (200, not 404).
        clock->advance(60s);
        QTRY_COMPARE_WITH_TIMEOUT(serverLogCount(full, u"POST /api/radio/relay/keepalive 200"_s), 1, 10000);
        QCOMPARE(serverLogCount(full, u"POST /api/radio/relay/keepalive 404"_s), 0);
        // Still playing.
        QCOMPARE(rig.state().status, PlayStatus::playing);
    }

    void httpsMirrorFailureUsesTheStationUrl()
    {
        Rig rig(m_server, &m_alice);
        // The https form of a test station points at this plain-http port: the mirror fails, so does playing it.
        QUrl url = m_server.url(u"/stream/mp3"_s);
        url.setScheme(u"https"_s);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"HLS start failed for Secure, falling back: HTTP 502"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Playback failed for Secure"_s));
        const int relaysBefore = serverLogCount(m_server, u"/api/radio/relay"_s);
        rig.notifier->play(station(u"Secure"_s, url.toString()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::stopped, 40000);
        QVERIFY(rig.state().errorNotice);
        QVERIFY(!rig.notifier->liveTransport().relaySessionId());
        QCOMPARE(serverLogCount(m_server, u"/api/radio/relay"_s), relaysBefore);
    }

    void signedOutCallsNoServer()
    {
        Rig rig(m_server, nullptr);
        const auto mirrorAndRelayCalls = [this] {
            return serverLogCount(m_server, u" /api/radio/hls"_s) + serverLogCount(m_server, u" /api/radio/relay"_s);
        };
        const int before = mirrorAndRelayCalls();
        rig.notifier->play(station(u"Direct"_s, m_server.url(u"/stream/aac"_s).toString()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 20000);
        QVERIFY(!rig.state().liveSeekable);
        // A request of the test's own, sent now, is logged after whatever the player sent on its way to playing;
        // once its line is in, the log holds every call the player made before.
        QCOMPARE(m_server.request("GET", u"/signed-out-barrier"_s).status, 404);
        QTRY_COMPARE_WITH_TIMEOUT(serverLogCount(m_server, u"GET /signed-out-barrier 404"_s), 1, 10000);
        QCOMPARE(mirrorAndRelayCalls(), before);
    }

    void cleanupTestCase() { m_server.stop(); }
};

QTEST_GUILESS_MAIN(TestHlsEndToEnd)
#include "tst_hlsendtoend.moc"
