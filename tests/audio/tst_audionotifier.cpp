/*
 * Drives an AudioNotifier against a scripted engine and a clock moved by hand, so starts,
 * timeouts, recovery delays and pauses are tested to the millisecond without real waiting.
 * Commands go in through the notifier and end up in the fake engine's logs of URLs and calls; the
 * tests then play the engine's part by finishing or failing a load and reporting states, titles
 * and positions. The outcome is read from the PlayerState. Because the notifier continues through
 * posted events, a finished load or a clock step has to be followed by settle() before anything is
 * checked, which the Rig helpers do. Each test builds its own Rig, so logs and clock start fresh.
 */
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"
#include "services/radioapi.h"
#include "streampeer.h"
#include "support/fakeaudioengine.h"
#include "support/testplatform.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>

using namespace mirelune;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Counts the events delivered in the thread while it is installed on the application.
class DeliveryCounter final : public QObject {
public:
    // Needs a running application object, which the main macro at the end of the file creates. A
    // filter on the application sees events for every receiver in the main thread, so no
    // resumption goes uncounted whatever object it is posted to.
    DeliveryCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveryCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    Q_DISABLE_COPY_MOVE(DeliveryCounter)

    int delivered = 0;

protected:
    // Returning false lets the event go on to its receiver. Returning true would swallow it, and
    // the coroutine waiting for that event would never resume.
    bool eventFilter(QObject *, QEvent *) override
    {
        ++delivered;
        return false;
    }
};

// Coroutines resume through queued calls, and a resumed one may queue the next. Runs posted events until a pass
// delivers none: then every resumption the last step set off has run, and what the test checks next, present or
// absent, is settled. Nothing here waits on time: the clock is the rig's and the engine is scripted.
void settle()
{
    // Lives only as long as this call, so the filter is gone again on both ways out of the
    // function.
    DeliveryCounter counter;
    // The bound turns an endless chain of events into a test failure instead of a hang. A chain of
    // three resumptions, each queued by the one before, is done after at most three passes, and
    // one more empty pass ends the loop.
    for (int pass = 0; pass < 1000; ++pass) {
        counter.delivered = 0;
        QCoreApplication::sendPostedEvents();
        if (counter.delivered == 0)
            return;
    }
    // QFAIL returns from settle() only. The failure is recorded, but the calling test carries on
    // with its next line.
    QFAIL("posted events kept coming after 1000 passes");
}

// Builds a station from as little as an id. A null argument takes the default and an empty one is
// kept, which is how the tests for unnamed stations get an empty name past the "Station 1"
// default. The URLs are never contacted by the fake engine, only recorded.
RadioStation station(const QString &uuid, const QString &name = QString(), const QString &url = QString(),
                     const QString &urlResolved = QString())
{
    RadioStation s;
    s.stationuuid = uuid;
    s.name = name.isNull() ? QStringLiteral("Station ") + uuid : name;
    s.url = url.isNull() ? QStringLiteral("http://127.0.0.1:9/") + uuid : url;
    s.urlResolved = urlResolved;
    return s;
}

// The controller on a scripted engine and a hand-moved clock.
struct Rig {
    // Every platform service as a fake; the overrides below replace some of them.
    TestPlatform platform;
    // Receives the click registrations.
    StreamPeer api;
    // The same object goes into the registry below, so moving it here moves the time the notifier
    // sees.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Not owned. The factory below sets it when the registry asks for an engine, and it points at
    // the engine made last.
    FakeAudioEngine *engine = nullptr;
    std::unique_ptr<ServiceRegistry> registry;
    std::shared_ptr<AudioNotifier> notifier;

    // The factory lambda captures this, so a Rig has to stay where it was built. Its members allow
    // neither copying nor moving. Some tests use the engine before any play(), so the factory must
    // have run by the time this constructor ends.
    Rig()
    {
        registry = std::make_unique<ServiceRegistry>(platform.overrides({
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  auto e = std::make_unique<FakeAudioEngine>();
                                  // The pointer is taken before the move, as e is null once
                                  // ownership has passed to the caller.
                                  engine = e.get();
                                  return std::unique_ptr<AudioEngine>(std::move(e));
                              })),
            overrideWithValue(radioApiProvider, std::make_shared<RadioApi>(api.url(QStringLiteral("")).toString(),
                                                                           std::make_shared<PlainHttpClient>())),
        }));
        // Declared after the registry, this reference is released before the registry is
        // destroyed.
        notifier = registry->owner(audioPlayerProvider);
    }

    // A reference into the notifier, not a snapshot: read it again after each step instead of
    // comparing against an earlier value.
    const PlayerState &state() const { return notifier->state(); }
    // Counts exact matches in the engine's call log, so "play" does not include entries such as
    // "pause" or "seek 5000".
    int count(const QString &call) const { return static_cast<int>(engine->calls.count(call)); }

    // Completes the load as a successful opening. Settling afterwards lets the start waiting on
    // that load go on, which is when the engine is told to play.
    void open()
    {
        engine->completeLoad();
        settle();
    }
    // The counterpart of open(): the waiting start gets this exception, and settling lets its
    // error handling finish before the test looks at the notice.
    void fail(std::exception_ptr error)
    {
        engine->failLoad(std::move(error));
        settle();
    }
    // Moves the time first and then runs what the due timers queued, so a load started by a
    // recovery timer is already in the engine's log on return.
    void advance(std::chrono::milliseconds by)
    {
        clock->advance(by);
        settle();
    }

    // Starts a station and lets the engine open it and report playing.
    void startPlaying(const RadioStation &s, std::optional<QList<RadioStation>> context = std::nullopt)
    {
        // The order matters: play() only begins the load, open() completes it, and only then does
        // a report of playing describe a start that got through. The status is playing afterwards,
        // with one URL in a fresh Rig's log.
        notifier->play(s, std::move(context));
        open();
        engine->report(true, ProcessingState::ready);
    }
};

} // namespace

// Qt Test runs the private slots one by one. A slot ending in _data fills the table for the slot
// of the same name, which then runs once per row.
class TestAudioNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialState()
    {
        Rig rig;
        const PlayerState &s = rig.state();
        QCOMPARE(s.status, PlayStatus::stopped);
        QCOMPARE(s.volume, 0.33);
        QCOMPARE(s.speed, 1.0);
        QVERIFY(!s.station && !s.streamTitle && !s.errorNotice && !s.takeoverNotice && !s.position && !s.duration);
        QVERIFY(!s.liveSeekable && !s.sonosDvrActive);
    }

    // The resolved URL wins when there is one, and an empty one falls back to the station's own
    // URL.
    void playsTheResolvedUrlElseTheUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("played");
        QTest::newRow("resolved") << u"http://127.0.0.1:1/a.pls"_s << u"http://127.0.0.1:1/a"_s
                                  << u"http://127.0.0.1:1/a"_s;
        QTest::newRow("empty resolved") << u"http://127.0.0.1:1/b"_s << u""_s << u"http://127.0.0.1:1/b"_s;
    }
    void playsTheResolvedUrlElseTheUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, resolved);
        QFETCH(QString, played);
        Rig rig;
        rig.notifier->play(station(QStringLiteral("1"), QStringLiteral("One"), url, resolved));
        // Checked without settling: the load has to reach the engine within play() itself.
        QCOMPARE(rig.engine->urls, QList<QUrl>{QUrl(played)});
    }

    void startMovesFromLoadingToPlaying()
    {
        Rig rig;
        // Set before there is a source, the volume still has to be on the engine once the start is
        // under way.
        rig.notifier->setVolume(0.5);
        rig.notifier->play(station(QStringLiteral("1")));
        QCOMPARE(rig.state().status, PlayStatus::loading);
        QCOMPARE(rig.state().station->stationuuid, QStringLiteral("1"));
        QCOMPARE(rig.count(QStringLiteral("play")), 0); // not before the source is open
        QCOMPARE(rig.engine->volume, 0.5);
        QCOMPARE(rig.engine->speed, 1.0);
        // The source opening: ready, not yet told to play. That is no pause, and the bar shows no play button.
        rig.engine->report(false, ProcessingState::ready);
        // The same report while playing means a pause, as idleWhilePausedStopsWithoutRecovery
        // shows. Only the unfinished start makes the difference here.
        QCOMPARE(rig.state().status, PlayStatus::loading);
        rig.open();
        QCOMPARE(rig.count(QStringLiteral("play")), 1);
        rig.engine->report(true, ProcessingState::buffering);
        // Being told to play is not enough for the playing status. Until the engine is also ready,
        // the station still counts as loading.
        QCOMPARE(rig.state().status, PlayStatus::loading);
        rig.engine->report(true, ProcessingState::ready);
        QCOMPARE(rig.state().status, PlayStatus::playing);
        QVERIFY(!rig.state().errorNotice);
    }

    // Three starts end in three ways: one fails, one is replaced before it opens and one plays.
    // Only the last may reach the click address.
    void aStartRegistersAClickOnlyWhenItPlays()
    {
        Rig rig;
        rig.api.reply("/api/radio/station/good/click", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
        // An expected message that does not arrive fails the test, so these lines also check that
        // the failure is logged and handed to the crash reporter.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Playback failed for Bad")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("handled error not reported")));
        rig.notifier->play(station(QStringLiteral("bad"), QStringLiteral("Bad")));
        rig.fail(std::make_exception_ptr(AudioSourceError(AudioSourceError::Kind::unplayable, QStringLiteral("x"))));
        rig.notifier->play(station(QStringLiteral("superseded")));
        rig.notifier->play(station(QStringLiteral("good")));
        rig.open();
        // The request travels over a real socket, which settle() does not serve, as it only sends
        // posted events. This macro runs the event loop until the path arrives or 5 seconds of
        // real time pass. Comparing the whole list also rules out a click from the other two
        // starts.
        QTRY_COMPARE_WITH_TIMEOUT(rig.api.paths, QList<QByteArray>{"/api/radio/station/good/click"}, 5000);
        QVERIFY(rig.api.requests.first().startsWith("POST "));
    }

    // Leaves a title, a position and a pending recovery behind from the first station, then checks
    // that the next start takes over nothing of them. The volume is the exception, as it belongs
    // to the listener and not to the station.
    void aStartBuildsAFreshRecord()
    {
        Rig rig;
        rig.startPlaying(station(QStringLiteral("1")));
        rig.engine->reportTitle(QStringLiteral("Song"));
        rig.engine->reportPosition(5s);
        rig.advance(15s);
        rig.engine->report(false, ProcessingState::idle);
        rig.notifier->setVolume(0.8);
        // The title outlasts the dropped stream, so its absence further down is the work of the
        // second play().
        QVERIFY(rig.state().streamTitle);
        rig.notifier->play(station(QStringLiteral("2")));
        QCOMPARE(rig.state().status, PlayStatus::loading);
        QCOMPARE(rig.state().volume, 0.8);
        QVERIFY(!rig.state().streamTitle);
        QVERIFY(!rig.state().position);
        QVERIFY(!rig.state().errorNotice);
        QCOMPARE(rig.state().station->stationuuid, QStringLiteral("2"));
    }

    void onlyTheLastOfOverlappingStartsPlays()
    {
        Rig rig;
        rig.notifier->play(station(QStringLiteral("1")));
        rig.notifier->play(station(QStringLiteral("2")));
        settle();
        // The first load was replaced by the second; its failure must stay silent.
        QVERIFY(!rig.state().errorNotice);
        rig.open();
        // Both starts asked the engine to load, yet only one play follows. A replaced start that
        // went on after its load would show up here as a second one.
        QCOMPARE(rig.count(QStringLiteral("play")), 1);
        QCOMPARE(rig.state().station->stationuuid, QStringLiteral("2"));
        QCOMPARE(rig.engine->urls.size(), 2);
    }

    // A stop must cut off both ways in which the start could still act: the load that completes
    // later, and the 15 second timeout that would otherwise put up a notice.
    void stopDuringASlowStartNeverPlays()
    {
        Rig rig;
        rig.notifier->play(station(QStringLiteral("1")));
        rig.notifier->stop();
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        // A stop by the user clears the station, while a failed start keeps it beside its notice.
        QVERIFY(!rig.state().station);
        rig.open();
        QCOMPARE(rig.count(QStringLiteral("play")), 0);
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        rig.advance(60s);
        QVERIFY(!rig.state().errorNotice);
    }

    void aSourceThatNeverOpensTimesOutAfter15Seconds()
    {
        Rig rig;
        rig.notifier->play(station(QStringLiteral("1"), QStringLiteral("Slow FM")));
        // One millisecond short of the limit nothing may change; the next step makes it exactly
        // 15,000 ms and the start is given up.
        rig.advance(14'999ms);
        QCOMPARE(rig.state().status, PlayStatus::loading);
        rig.advance(1ms);
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        QCOMPARE(rig.state().errorNotice, QStringLiteral("\"Slow FM\" took too long to respond — it may be offline."));
        // The engine is told to stop as well, so it does not go on trying to open a source the
        // notifier has abandoned.
        QCOMPARE(rig.engine->calls.last(), QStringLiteral("stop"));
        // A late opening changes nothing.
        rig.open();
        QCOMPARE(rig.count(QStringLiteral("play")), 0);
    }

    void failedStartsShowTheirNotice_data()
    {
        QTest::addColumn<QString>("name");
        // Held as an int so that -1 can stand for an error that is no AudioSourceError at all.
        // Such an error gets the same notice as an unplayable source.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("notice");
        const int unreachable = static_cast<int>(AudioSourceError::Kind::unreachable);
        const int unplayable = static_cast<int>(AudioSourceError::Kind::unplayable);
        QTest::newRow("unreachable")
            << u"Radio X"_s << unreachable
            << u"Couldn't reach \"Radio X\" — the address may be wrong or the station offline."_s;
        QTest::newRow("unplayable") << u"Radio X"_s << unplayable
                                    << u"Couldn't play \"Radio X\" — the stream may be offline or unsupported."_s;
        QTest::newRow("other error") << u"Radio X"_s << -1
                                     << u"Couldn't play \"Radio X\" — the stream may be offline or unsupported."_s;
        QTest::newRow("no name") << u""_s << unreachable
                                 << u"Couldn't reach this stream — the address may be wrong or the station offline."_s;
    }
    void failedStartsShowTheirNotice()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QString, notice);
        Rig rig;
        // Every failed start goes to the crash reporter (which only logs when none runs, as here).
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Playback failed for ")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("handled error not reported.*Playback failed for ")));
        rig.notifier->play(station(QStringLiteral("1"), name));
        if (kind < 0)
            rig.fail(std::make_exception_ptr(AppError(QStringLiteral("boom"))));
        else
            rig.fail(std::make_exception_ptr(
                AudioSourceError(static_cast<AudioSourceError::Kind>(kind), QStringLiteral("loading failed"))));
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        QCOMPARE(rig.state().errorNotice, notice);
        QCOMPARE(rig.state().station->stationuuid, QStringLiteral("1"));
        // The engine's idle report after the failure starts no recovery.
        rig.engine->report(false, ProcessingState::idle);
        rig.advance(60s);
        // Still the single load of the first attempt. Recovery is for a stream that had been
        // playing; its first retry would come after 2 seconds, well within this minute.
        QCOMPARE(rig.engine->urls.size(), 1);
        rig.notifier->clearErrorNotice();
        QVERIFY(!rig.state().errorNotice);
    }

    // Without a name the sentence starts with "this stream" and has no quotation marks.
    void timeoutNoticeForAnUnnamedStation()
    {
        Rig rig;
        rig.notifier->play(station(QStringLiteral("1"), QStringLiteral("")));
        rig.advance(15s);
        QCOMPARE(rig.state().errorNotice, QStringLiteral("this stream took too long to respond — it may be offline."));
    }

    // Each drop uses up one delay, and the seventh finds none left. Together with the first start
    // that makes seven loads: 1 + 6.
    void liveRecoveryRetriesWithGrowingDelaysThenGivesUp()
    {
        Rig rig;
        rig.startPlaying(station(QStringLiteral("1"), QStringLiteral("Drop FM")));
        const QList<int> delays{2, 3, 5, 8, 13, 21};
        for (int i = 0; i < delays.size(); ++i) {
            rig.engine->report(false, ProcessingState::idle);
            QCOMPARE(rig.state().status, PlayStatus::loading);
            const qsizetype loads = rig.engine->urls.size();
            // Brackets the delay from both sides. For the first one, 1,999 ms must not load
            // anything and the 2,000th must.
            rig.advance(std::chrono::milliseconds(delays[i] * 1000 - 1));
            QCOMPARE(rig.engine->urls.size(), loads);
            rig.advance(1ms);
            QCOMPARE(rig.engine->urls.size(), loads + 1);
            rig.open();
            // Buffering keeps the status at loading, so no retry gets to the stretch of playing
            // that would start the delays from the beginning again.
            rig.engine->report(true, ProcessingState::buffering);
        }
        // With the delays used up, this drop ends playback at once, without a further wait.
        rig.engine->report(false, ProcessingState::idle);
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        QCOMPARE(rig.state().errorNotice, QStringLiteral("Playback of \"Drop FM\" stopped — the stream may be down."));
        rig.advance(120s);
        QCOMPARE(rig.engine->urls.size(), 7);
    }

    // Here the retries fail to open instead of opening and dropping again. Each failure has to
    // lead to the next delay silently, and the notice appears only after the sixth.
    void retriesThatCannotReachTheStreamKeepRecovering()
    {
        Rig rig;
        rig.startPlaying(station(QStringLiteral("1"), QStringLiteral("Gone FM")));
        rig.engine->report(false, ProcessingState::completed);
        // One warning for each of the six retries, plus a single one when the delays run out. A
        // missing one fails the test.
        for (int i = 0; i < 6; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Playback failed for Gone FM")));
        QTest::ignoreMessage(QtWarningMsg, "live recovery exhausted for Gone FM");
        for (int delay : {2, 3, 5, 8, 13, 21}) {
            QCOMPARE(rig.state().status, PlayStatus::loading);
            QVERIFY(!rig.state().errorNotice);
            const qsizetype loads = rig.engine->urls.size();
            rig.advance(std::chrono::seconds(delay));
            QCOMPARE(rig.engine->urls.size(), loads + 1);
            rig.fail(std::make_exception_ptr(
                AudioSourceError(AudioSourceError::Kind::unreachable, QStringLiteral("refused"))));
            // The engine's idle report after the failed open must not count as another attempt.
            rig.engine->report(false, ProcessingState::idle);
        }
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        QCOMPARE(rig.state().errorNotice, QStringLiteral("Playback of \"Gone FM\" stopped — the stream may be down."));
    }

    // After one drop the next delay would be 3 seconds. A full 20 seconds of playing puts it back
    // to 2, while 19.9 seconds do not.
    void playingFor20SecondsStartsTheSequenceAgain_data()
    {
        QTest::addColumn<int>("playedMs");
        QTest::addColumn<int>("nextDelay");
        QTest::newRow("20 s") << 20'000 << 2;
        QTest::newRow("19.9 s") << 19'900 << 3;
    }
    void playingFor20SecondsStartsTheSequenceAgain()
    {
        QFETCH(int, playedMs);
        QFETCH(int, nextDelay);
        Rig rig;
        rig.startPlaying(station(QStringLiteral("1")));
        rig.engine->report(false, ProcessingState::idle);
        // Uses up the first delay of 2 seconds, so that the second drop can tell a continued
        // sequence from a restarted one.
        rig.advance(2s);
        rig.open();
        rig.engine->report(true, ProcessingState::ready);
        rig.advance(std::chrono::milliseconds(playedMs));
        rig.engine->report(false, ProcessingState::idle);
        const qsizetype loads = rig.engine->urls.size();
        // For the 20 s row this is 1,999 ms and for the other 2,999 ms. A load by now would mean
        // the wrong delay was chosen.
        rig.advance(std::chrono::seconds(nextDelay) - 1ms);
        QCOMPARE(rig.engine->urls.size(), loads);
        rig.advance(1ms);
        QCOMPARE(rig.engine->urls.size(), loads + 1);
    }

    // The limit is 60 seconds of buffered audio, and exactly 60,000 ms is still within it. An HLS
    // address is exempt, even at twice that.
    void playbackFarBehindLiveStartsAgainAtLive_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("bufferedMs");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("past the limit") << u"http://127.0.0.1:9/live"_s << 60'001 << true;
        QTest::newRow("at the limit") << u"http://127.0.0.1:9/live"_s << 60'000 << false;
        // A pause shorter than 30 seconds continues without a new load, so a buffer a little above
        // 30 seconds has to be tolerated.
        QTest::newRow("after a pause that resumes in place") << u"http://127.0.0.1:9/live"_s << 31'500 << false;
        QTest::newRow("HLS window") << u"http://127.0.0.1:9/live.m3u8"_s << 120'000 << false;
    }
    void playbackFarBehindLiveStartsAgainAtLive()
    {
        QFETCH(QString, url);
        QFETCH(int, bufferedMs);
        QFETCH(bool, restarts);
        Rig rig;
        rig.startPlaying(station(u"1"_s, u"Slip FM"_s, url));
        rig.engine->reportPosition(1s);
        const qsizetype loads = rig.engine->urls.size();
        rig.engine->buffered = std::chrono::milliseconds(bufferedMs);
        // The fake's buffer figure is only a field, and setting it tells the notifier nothing. The
        // position report that follows gives it the occasion to look.
        rig.engine->reportPosition(2s);
        settle();
        QCOMPARE(rig.engine->urls.size(), loads + (restarts ? 1 : 0));
        if (!restarts) {
            QCOMPARE(rig.state().status, PlayStatus::playing);
            return;
        }
        QCOMPARE(rig.engine->urls.last(), QUrl(url));
        QCOMPARE(rig.state().status, PlayStatus::loading);
        // Nothing else starts while the fresh connection opens, even with the old figure still around.
        rig.engine->reportPosition(3s);
        settle();
        QCOMPARE(rig.engine->urls.size(), loads + 1);
        // The figure has to drop before playback resumes, or the position report after the opening
        // would still show more than 60 seconds and ask for yet another restart.
        rig.engine->buffered = 1500ms;
        rig.open();
        rig.engine->report(true, ProcessingState::ready);
        rig.engine->reportPosition(1s);
        settle();
        QCOMPARE(rig.state().status, PlayStatus::playing);
        QCOMPARE(rig.engine->urls.size(), loads + 1);
        QVERIFY(!rig.state().errorNotice);
    }

    // Going idle means a lost stream only while it should be playing. From a pause it ends in
    // stopped, with no retry and no notice.
    void idleWhilePausedStopsWithoutRecovery()
    {
        Rig rig;
        rig.startPlaying(station(QStringLiteral("1")));
        rig.notifier->pause();
        rig.engine->report(false, ProcessingState::ready);
        QCOMPARE(rig.state().status, PlayStatus::paused);
        rig.engine->report(false, ProcessingState::idle);
        QCOMPARE(rig.state().status, PlayStatus::stopped);
        rig.advance(120s);
        QCOMPARE(rig.engine->urls.size(), 1);
        QVERIFY(!rig.state().errorNotice);
    }

    // The drop has already set the 2 second timer when the stop comes. The minute that follows
    // would show any load it still started.
    void stopCancelsAPendingRecovery()
    {
        Rig rig;
        rig.startPlaying(station(QStringLiteral("1")));
        rig.engine->report(false, ProcessingState::idle);
        rig.notifier->stop();
        rig.advance(60s);
        QCOMPARE(rig.engine->urls.size(), 1);
        QCOMPARE(rig.state().status, PlayStatus::stopped);
    }

    // The limit is 30 seconds and belongs to the restarting side: 29,999 ms continues with a plain
    // play, 30,000 ms loads the stream anew.
    void resumeAfterAPauseOfLiveRadio_data()
    {
        QTest::addColumn<int>("pausedMs");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("29 s continues") << 29'000 << false;
        QTest::newRow("29.999 s continues") << 29'999 << false;
        QTest::newRow("30 s restarts at live") << 30'000 << true;
        QTest::newRow("5 min restarts at live") << 300'000 << true;
    }
    void resumeAfterAPauseOfLiveRadio()
    {
        QFETCH(int, pausedMs);
        QFETCH(bool, restarts);
        Rig rig;
        const QList<RadioStation> list{station(QStringLiteral("1")), station(QStringLiteral("2"))};
        rig.startPlaying(list.at(1), list);
        rig.notifier->pause();
        QCOMPARE(rig.engine->calls.last(), QStringLiteral("pause"));
        rig.advance(std::chrono::milliseconds(pausedMs));
        rig.notifier->resume();
        // One load from the start, and a second only for a restart. The count is read right after
        // resume(), before the new source opens, which is why the status is still loading.
        QCOMPARE(rig.engine->urls.size(), restarts ? 2 : 1);
        if (restarts) {
            QCOMPARE(rig.state().status, PlayStatus::loading);
            QVERIFY(rig.notifier->canSkip()); // the list survives the restart
        } else {
            QCOMPARE(rig.engine->calls.last(), QStringLiteral("play"));
        }
    }

    // Values outside 0 to 1 are pulled to the nearer end. State and engine must agree on the
    // result, even with no station loaded.
    void setVolumeClamps_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("kept");
        QTest::newRow("above") << 1.7 << 1.0;
        QTest::newRow("below") << -0.2 << 0.0;
        QTest::newRow("inside") << 0.33 << 0.33;
    }
    void setVolumeClamps()
    {
        QFETCH(double, given);
        QFETCH(double, kept);
        Rig rig;
        rig.notifier->setVolume(given);
        QCOMPARE(rig.state().volume, kept);
        QCOMPARE(rig.engine->volume, kept);
    }

    // Starts in the middle, at b. Two steps forward give c and then, past the end, a; two steps
    // back give c, past the front, and then b. No load is completed in between, so skipping has to
    // work while a station is still loading.
    void skippingWrapsAroundTheList()
    {
        Rig rig;
        const QList<RadioStation> list{station(QStringLiteral("a")), station(QStringLiteral("b")),
                                       station(QStringLiteral("c"))};
        rig.notifier->play(list.at(1), list);
        QVERIFY(rig.notifier->canSkip());
        const QStringList expected{u"c"_s, u"a"_s, u"c"_s, u"b"_s};
        const QList<int> steps{+1, +1, -1, -1};
        for (int i = 0; i < steps.size(); ++i) {
            if (steps[i] > 0)
                rig.notifier->skipToNext();
            else
                rig.notifier->skipToPrevious();
            QCOMPARE(rig.state().station->stationuuid, expected[i]);
        }
    }

    // Two lists that offer nowhere to go: one holding only the current station, and one the
    // current station is not part of. The skip must then be ignored and not start another load.
    void noSkippingWithoutAUsableList_data()
    {
        QTest::addColumn<QList<RadioStation>>("list");
        QTest::newRow("single entry") << QList<RadioStation>{station(QStringLiteral("a"))};
        QTest::newRow("station not in list")
            << QList<RadioStation>{station(QStringLiteral("x")), station(QStringLiteral("y"))};
    }
    void noSkippingWithoutAUsableList()
    {
        QFETCH(QList<RadioStation>, list);
        Rig rig;
        rig.notifier->play(station(QStringLiteral("a")), list);
        QVERIFY(!rig.notifier->canSkip());
        rig.notifier->skipToNext();
        QCOMPARE(rig.engine->urls.size(), 1);
    }

    void engineTitlesSkipTheStaleOne()
    {
        Rig rig;
        rig.startPlaying(station(QStringLiteral("1")));
        rig.engine->reportTitle(QStringLiteral("Old song"));
        QCOMPARE(rig.state().streamTitle, QStringLiteral("Old song"));
        rig.notifier->play(station(QStringLiteral("2")));
        rig.open();
        // The engine repeats the previous station's title after the switch.
        rig.engine->reportTitle(QStringLiteral("Old song"));
        QVERIFY(!rig.state().streamTitle);
        rig.engine->reportTitle(QString());
        rig.engine->reportTitle(std::nullopt);
        // Neither an empty title nor a missing one may turn up as the title of the new station.
        QVERIFY(!rig.state().streamTitle);
        rig.engine->reportTitle(QStringLiteral("New song"));
        QCOMPARE(rig.state().streamTitle, QStringLiteral("New song"));
        // Once a fresh title came, the old text is an ordinary title again.
        rig.engine->reportTitle(QStringLiteral("Old song"));
        QCOMPARE(rig.state().streamTitle, QStringLiteral("Old song"));
    }

    void positionAndDurationFollowTheEngine()
    {
        Rig rig;
        rig.engine->reportPosition(3s);
        // A position that arrives before any station is started is dropped.
        QVERIFY(!rig.state().position); // nothing loaded
        rig.startPlaying(station(QStringLiteral("1")));
        rig.engine->reportPosition(3s);
        rig.engine->reportDuration(std::nullopt);
        QCOMPARE(rig.state().position, std::optional<std::chrono::milliseconds>(3s));
        QVERIFY(!rig.state().duration);
        rig.engine->reportDuration(25s);
        QCOMPARE(rig.state().duration, std::optional<std::chrono::milliseconds>(25s));
        // A reported duration is what turns a live stream into one that can be rewound, and 25
        // seconds is above the 20 that seeking asks for.
        QVERIFY(rig.state().liveDvrAvailable());
    }

    // Seeking is ignored below a window of 20 seconds: at 19,999 ms nothing reaches the engine, at
    // 20,000 ms the same call does. The log holds the target in milliseconds, so 5s appears as
    // "seek 5000".
    void seekNeedsARewindWindow()
    {
        Rig rig;
        rig.startPlaying(station(QStringLiteral("1")));
        rig.engine->reportDuration(19'999ms);
        rig.notifier->seek(5s);
        QVERIFY(!rig.engine->calls.contains(QStringLiteral("seek 5000")));
        rig.engine->reportDuration(20s);
        rig.notifier->seek(5s);
        QVERIFY(rig.engine->calls.contains(QStringLiteral("seek 5000")));
    }

    // The flag follows from the address alone, in any letter case, and is set by play() before the
    // source opens. The next start works it out again, so it does not stick to a plain stream.
    void hlsPlaylistsAreLiveSeekable()
    {
        Rig rig;
        rig.notifier->play(
            station(QStringLiteral("1"), QStringLiteral("H"), QStringLiteral("http://127.0.0.1:1/x/Index.M3U8")));
        QVERIFY(rig.state().liveSeekable);
        rig.notifier->play(station(QStringLiteral("2")));
        QVERIFY(!rig.state().liveSeekable);
    }

    void disposeReleasesEngineAndTimers()
    {
        Rig rig;
        rig.startPlaying(station(QStringLiteral("1")));
        rig.engine->report(false, ProcessingState::idle);
        // Makes sure there is a timer to cancel: the drop just reported has the first recovery
        // waiting.
        QVERIFY(rig.clock->pendingTimers() > 0);
        FakeAudioEngine *engine = rig.engine;
        rig.notifier->dispose();
        QVERIFY(engine->disposed);
        QCOMPARE(rig.clock->pendingTimers(), 0);
        rig.advance(60s);
        QCOMPARE(engine->urls.size(), 1);
    }
};

// A main function with a QCoreApplication and no GUI, so the tests run without a display. Posted
// events and sockets need nothing more.
QTEST_GUILESS_MAIN(TestAudioNotifier)
#include "tst_audionotifier.moc"
