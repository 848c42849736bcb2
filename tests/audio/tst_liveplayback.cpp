// Live radio end to end: libmpv on the null audio output against the reference backend's live stations.
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "platform/audioenginempv.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"
#include "services/radioapi.h"
#include "support/enginetest.h"
#include "support/serverlauncher.h"
#include "support/testplatform.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace mirelune;
using namespace mirelune::enginetest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// The name doubles as the id, so stations used together need different names.
RadioStation station(const QString &name, const QUrl &url)
{
    RadioStation s;
    s.stationuuid = name;
    s.name = name;
    s.url = url.toString();
    return s;
}

// The controller with a real engine. With a ManualClock only the test moves time; otherwise wall time.
struct Rig {
    // Every platform service as a fake; the overrides below replace some of them.
    TestPlatform platform;
    // Shared with the registry, so a test that passes in a ManualClock and keeps its own pointer
    // moves the controller's time.
    std::shared_ptr<Clock> clock;
    // Not owned: it is set when the factory below runs and stays null until then.
    MpvAudioEngine *engine = nullptr;
    // Members are destroyed in reverse order, so the notifier reference goes first, then the
    // registry, and only after both the clock and the platform fakes they were built with.
    std::unique_ptr<ServiceRegistry> registry;
    std::shared_ptr<AudioNotifier> notifier;

    explicit Rig(const QUrl &apiBase, std::shared_ptr<Clock> c = std::make_shared<SystemClock>()) : clock(std::move(c))
    {
        // The constructor's own argument has been moved from by now, so the overrides must use the
        // member clock.
        registry = std::make_unique<ServiceRegistry>(platform.overrides({
            overrideWithValue(clockProvider, clock),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  // The factory captures this, so the rig has to stay at its
                                  // address for as long as the registry may create an engine.
                                  auto e = std::make_unique<MpvAudioEngine>(nullOutput());
                                  // The raw pointer is taken before ownership leaves with the
                                  // return value; afterwards e is empty.
                                  engine = e.get();
                                  return std::unique_ptr<AudioEngine>(std::move(e));
                              })),
            overrideWithValue(radioApiProvider,
                              std::make_shared<RadioApi>(apiBase.toString(), std::make_shared<PlainHttpClient>())),
        }));
        notifier = registry->owner(audioPlayerProvider);
    }
    const PlayerState &state() const { return notifier->state(); }
};

} // namespace

// One server process serves all tests, while each test builds its own engine or rig. A test that
// stops the server therefore has to start it again for those that follow.
class TestLivePlayback : public QObject {
    Q_OBJECT
private:
    ServerLauncher m_server;
    // Remembered so that a restarted server comes back at the address the station URLs already
    // contain.
    quint16 m_port = 0;

    QUrl streamUrl(const QString &pathAndQuery) const { return m_server.url(pathAndQuery); }

private Q_SLOTS:
    void initTestCase()
    {
        m_port = freePort();
        // The short title interval lets a title change fall inside the 10 s that the title test
        // waits. If the start fails, the server's own output becomes the failure message.
        QVERIFY2(m_server.start({u"--port"_s, QString::number(m_port), u"--title-interval"_s, u"2"_s}),
                 qPrintable(m_server.output()));
    }

    void engineOpensAndPlaysEveryFormat_data()
    {
        QTest::addColumn<QString>("path");
        // ICY titles come as the station writes them; titles from Ogg comments read "Artist - Song".
        QTest::addColumn<QString>("separator");
        QTest::newRow("mp3") << u"/stream/mp3"_s << u" \u2013 "_s;
        QTest::newRow("aac") << u"/stream/aac"_s << u" \u2013 "_s;
        QTest::newRow("vorbis") << u"/stream/vorbis"_s << u" - "_s;
        QTest::newRow("opus") << u"/stream/opus"_s << u" - "_s;
        QTest::newRow("ICY status line") << u"/stream/mp3?icy_status=1"_s << u" \u2013 "_s;
    }
    void engineOpensAndPlaysEveryFormat()
    {
        QFETCH(QString, path);
        QFETCH(QString, separator);
        MpvAudioEngine engine(nullOutput());
        QVERIFY(engine.isValid());
        QSignalSpy titles(&engine, &AudioEngine::icyMetadataChanged);
        QSignalSpy positions(&engine, &AudioEngine::positionChanged);
        // The open runs as a coroutine, so the test goes on at once and polls done and error while
        // the QTRY macros keep the event loop turning.
        const auto opened = launch(engine.setUrl(streamUrl(path)));
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 10000);
        QVERIFY(!opened->error);
        engine.play();
        // Commas inside braces would split the macro's arguments, hence the parentheses around the
        // expected state.
        QTRY_VERIFY_WITH_TIMEOUT(engine.playerState() == (EnginePlayerState{true, ProcessingState::ready}), 10000);
        // The title is optional and may arrive after playback starts, so its presence is tested
        // before it is read. Finding the separator, a non-ASCII dash for the ICY streams, shows
        // that the text was decoded properly.
        QTRY_VERIFY_WITH_TIMEOUT(engine.icyTitle() && engine.icyTitle()->contains(separator), 10000);
        // A ready state alone does not prove that sound is moving; a reported position beyond half
        // a second does.
        QTRY_VERIFY_WITH_TIMEOUT(
            !positions.isEmpty() && positions.last().at(0).value<std::chrono::milliseconds>() > 500ms, 10000);
        engine.pause();
        // Pausing keeps the source open, so the state stays ready and just the playing flag falls.
        // Stopping closes it and leads to idle.
        QTRY_COMPARE_WITH_TIMEOUT(engine.playerState(), (EnginePlayerState{false, ProcessingState::ready}), 5000);
        engine.stop();
        QTRY_COMPARE_WITH_TIMEOUT(engine.playerState(), (EnginePlayerState{false, ProcessingState::idle}), 5000);
    }

    void engineTellsHowFarPlaybackIsBehindTheNewestData()
    {
        MpvAudioEngine engine(nullOutput());
        const auto opened = launch(engine.setUrl(streamUrl(u"/stream/mp3"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 10000);
        QVERIFY(!opened->error);
        engine.play();
        QTRY_VERIFY_WITH_TIMEOUT(engine.playerState() == (EnginePlayerState{true, ProcessingState::ready}), 10000);
        // The station's start-up burst keeps about 1.5 s waiting.
        QTRY_VERIFY_WITH_TIMEOUT(engine.bufferedAhead() && *engine.bufferedAhead() >= 500ms, 10000);
        // An upper bound as well, so that a value in the wrong unit or one counting the whole
        // stream would not pass.
        QVERIFY(*engine.bufferedAhead() < 10s);
        // Paused, the engine goes on receiving, so what waits grows with the pause.
        const std::chrono::milliseconds before = *engine.bufferedAhead();
        engine.pause();
        // With 1500 ms waiting before the pause, this passes once 3500 ms wait. A live station
        // sends at about playing speed, so that takes around two seconds of real time.
        QTRY_VERIFY_WITH_TIMEOUT(engine.bufferedAhead() && *engine.bufferedAhead() >= before + 2s, 10000);
        engine.stop();
    }

    void engineRefusesWhatItCannotOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("kind");
        // The kinds travel through the data table as plain ints, which needs no metatype for the
        // enum.
        const int unreachable = static_cast<int>(AudioSourceError::Kind::unreachable);
        const int unplayable = static_cast<int>(AudioSourceError::Kind::unplayable);
        QTest::newRow("error status") << u"/stream/mp3?status=404"_s << unreachable;
        QTest::newRow("server error") << u"/stream/mp3?status=500"_s << unreachable;
        // The server answers this one normally, but with JSON. The connection worked, so the fault
        // lies with the content and the kind is unplayable.
        QTest::newRow("not audio") << u"/api/radio/countries"_s << unplayable;
        QTest::newRow("closed port") << u"http://127.0.0.1:1/stream"_s << unreachable;
        QTest::newRow("pseudo protocol") << u"av://lavfi:sine"_s << unplayable;
    }
    void engineRefusesWhatItCannotOpen()
    {
        QFETCH(QString, url);
        QFETCH(int, kind);
        MpvAudioEngine engine(nullOutput());
        // Paths such as /stream/mp3 are completed with the test server's address; full URLs are
        // used as they stand.
        const QUrl target = url.startsWith(u'/') ? streamUrl(url) : QUrl(url);
        const auto opened = launch(engine.setUrl(target));
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 10000);
        QVERIFY2(opened->error, "the source opened");
        try {
            // Rethrowing is the way to get from the stored exception pointer to its type. An
            // exception of another type is not caught here and cannot pass for the expected
            // refusal.
            std::rethrow_exception(opened->error);
        } catch (const AudioSourceError &e) {
            QCOMPARE(static_cast<int>(e.kind()), kind);
        }
        QCOMPARE(engine.playerState().processingState, ProcessingState::idle);
    }

    void playingAStationShowsItsChangingTitles()
    {
        Rig rig(m_server.baseUrl());
        rig.notifier->play(station(u"Test MP3"_s, streamUrl(u"/stream/mp3"_s)));
        // Compared without waiting: play() must have set the loading state before it returns.
        QCOMPARE(rig.state().status, PlayStatus::loading);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().streamTitle, 10000);
        // Copied, because the state's own title is about to change.
        const QString first = *rig.state().streamTitle;
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().streamTitle != first, 10000);
        QVERIFY(rig.state().position);
        rig.notifier->pause();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::paused, 5000);
        rig.notifier->resume();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 5000);
        rig.notifier->stop();
        // The controller reports stopped at once, while the engine closes its stream in its own
        // time, so the engine's state is polled.
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->playerState().processingState, ProcessingState::idle, 5000);
    }

    void aDroppedConnectionIsPickedUpAgain()
    {
        Rig rig(m_server.baseUrl());
        // 60,000 bytes are under four seconds of this 128 kbit/s stream.
        rig.notifier->play(station(u"Drop"_s, streamUrl(u"/stream/mp3?drop_after=60000"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 10000);
        // 60,000 bytes last 3.75 s at 128 kbit/s, so two connections give 7.5 s and passing 8 s
        // takes a third. The status belongs to the same condition, so that the position does not
        // count while a reconnect is still under way.
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.state().position && *rig.state().position > 8s && rig.state().status == PlayStatus::playing, 30000);
        QVERIFY(!rig.state().errorNotice);
    }

    void liveRecoveryBringsBackAStreamWhoseServerWentAway()
    {
        Rig rig(m_server.baseUrl());
        rig.notifier->play(station(u"Outage"_s, streamUrl(u"/stream/aac"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 10000);
        QCOMPARE(m_server.stop(), 0);
        // Audio already received can go on playing after the server is gone, so the change to
        // loading gets a generous limit.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::loading, 20000);
        // The same port makes the station's unchanged URL valid again.
        QVERIFY2(m_server.start({u"--port"_s, QString::number(m_port), u"--title-interval"_s, u"2"_s}),
                 qPrintable(m_server.output()));
        // This rig runs on the system clock, so the delays between attempts pass in real time.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 40000);
        QVERIFY(!rig.state().errorNotice);
    }

    void anUnreachableStationShowsTheNotice()
    {
        Rig rig(m_server.baseUrl());
        // Expected warnings are registered before play(). Qt Test also fails the test if one of
        // them never appears, so these lines check the logging too.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Playback failed for Nowhere FM"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"handled error not reported"_s));
        // A port that was just found free has no listener, so the connection is refused.
        rig.notifier->play(station(u"Nowhere FM"_s, QUrl(u"http://127.0.0.1:%1/stream/mp3"_s.arg(freePort()))));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().errorNotice,
                                  u"Couldn't reach \"Nowhere FM\" — the address may be wrong or the station offline."_s,
                                  10000);
        QCOMPARE(rig.state().status, PlayStatus::stopped);
    }

    void aStationThatNeverSendsAudioTimesOut()
    {
        auto clock = std::make_shared<ManualClock>();
        Rig rig(m_server.baseUrl(), clock);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Playback failed for Silent"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"handled error not reported"_s));
        rig.notifier->play(station(u"Silent"_s, streamUrl(u"/stream/mp3?stall_after=0"_s)));
        // Time may move only once the engine is really loading; advanced earlier, the clock could
        // pass the limit before the wait for this open has begun.
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->playerState().processingState, ProcessingState::loading, 5000);
        // The whole limit passes in one step, with no real waiting.
        clock->advance(AudioNotifier::kOpenLimit);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().errorNotice,
                                  u"\"Silent\" took too long to respond — it may be offline."_s, 5000);
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        // Giving up must also cancel the engine's open, or the silent connection would stay behind
        // the notice.
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->playerState().processingState, ProcessingState::idle, 5000);
        QVERIFY(!rig.engine->playerState().playing);
    }

    void stopOrSkipDuringASlowStartLeavesOneStream()
    {
        Rig rig(m_server.baseUrl());
        const QList<RadioStation> list{station(u"Slow"_s, streamUrl(u"/stream/mp3?stall_after=0"_s)),
                                       station(u"Fine"_s, streamUrl(u"/stream/vorbis"_s))};
        // The list goes in along with the station, which gives skipToNext() and skipToPrevious()
        // their neighbours.
        rig.notifier->play(list.at(0), list);
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->playerState().processingState, ProcessingState::loading, 5000);
        // The first open is still pending here. Its late end must neither replace the new station
        // nor show up as an error.
        rig.notifier->skipToNext();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, PlayStatus::playing, 10000);
        QCOMPARE(rig.state().station->name, u"Fine"_s);
        QVERIFY(!rig.state().errorNotice);

        // Back to the station that never sends audio, so that stop() too is called in the middle
        // of an open.
        rig.notifier->skipToPrevious();
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->playerState().processingState, ProcessingState::loading, 5000);
        rig.notifier->stop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->playerState().processingState, ProcessingState::idle, 5000);
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        QVERIFY(!rig.engine->playerState().playing);
        QVERIFY(!rig.state().errorNotice);
    }
};

QTEST_GUILESS_MAIN(TestLivePlayback)
#include "tst_liveplayback.moc"
