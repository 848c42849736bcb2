// The output on this device over a scripted engine and a hand-moved clock: how engine reports read, the previous
// station's title kept out, the time a source has to open, and silence after dispose.
#include "core/clock.h"
#include "playback/localoutput.h"
#include "support/fakeaudioengine.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace mirelune;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// What a start left behind. The test and the coroutine share it through a shared_ptr, so either
// side may finish first. A null error together with done means the start succeeded.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
};

// Awaits the task and turns a thrown exception into data the test can look at later. Both
// parameters are taken by value so that they live in the coroutine frame; references would dangle
// once the caller returned at the first suspension.
QCoro::Task<> collect(QCoro::Task<> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last and on both paths, so a test that sees done can rely on error being final.
    outcome->done = true;
}

// Wires an output to a scripted engine and a clock that moves only when a test advances it. The
// title handler captures this, so a Rig has to stay where it was built; each test makes its own as
// a local.
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Not owned: the output holds the engine, so this pointer is good only as long as the output
    // lives.
    FakeAudioEngine *engine = nullptr;
    std::unique_ptr<LocalOutput> output;
    QStringList titles;

    Rig()
    {
        auto made = std::make_unique<FakeAudioEngine>();
        // Taken before the move below, which leaves made empty.
        engine = made.get();
        output = std::make_unique<LocalOutput>(std::move(made), clock);
        // The output is also the context object, so the connection ends with it and the handler
        // cannot run on its behalf afterwards.
        QObject::connect(output.get(), &PlaybackOutput::titleChanged, output.get(),
                         [this](const QString &title) { titles.append(title); });
    }

    std::shared_ptr<Outcome> start(const QString &url, bool newStation)
    {
        auto outcome = std::make_shared<Outcome>();
        // The returned task is dropped on purpose. A QCoro task starts running at once and goes on
        // after its handle is gone, so the result arrives in outcome later.
        collect(output->start({QUrl(url), newStation}), outcome);
        return outcome;
    }
};

} // namespace

class TestLocalOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The playing flag decides between playing and paused once the engine is ready. An idle engine
    // reads as ended, which is kept apart from completed.
    void engineReportsRead_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<ProcessingState>("processing");
        QTest::addColumn<OutputState>("expected");
        QTest::newRow("idle") << false << ProcessingState::idle << OutputState::ended;
        QTest::newRow("completed") << false << ProcessingState::completed << OutputState::completed;
        QTest::newRow("opening") << false << ProcessingState::loading << OutputState::loading;
        QTest::newRow("buffering while playing") << true << ProcessingState::buffering << OutputState::loading;
        QTest::newRow("ready and playing") << true << ProcessingState::ready << OutputState::playing;
        QTest::newRow("ready, not playing") << false << ProcessingState::ready << OutputState::paused;
    }
    // One engine report has to give exactly one signal, and the state carried by that signal has
    // to agree with what state() returns afterwards.
    void engineReportsRead()
    {
        QFETCH(bool, playing);
        QFETCH(ProcessingState, processing);
        QFETCH(OutputState, expected);
        Rig rig;
        QSignalSpy reported(rig.output.get(), &PlaybackOutput::stateChanged);
        rig.engine->report(playing, processing);
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.at(0).at(0).value<OutputState>(), expected);
        QCOMPARE(rig.output->state(), expected);
    }

    void positionAndDurationPassThrough()
    {
        Rig rig;
        QSignalSpy positions(rig.output.get(), &PlaybackOutput::positionChanged);
        QSignalSpy durations(rig.output.get(), &PlaybackOutput::durationChanged);
        rig.engine->reportPosition(1500ms);
        // An unknown duration is announced like a known one, so two signals are expected, the
        // first holding an empty optional.
        rig.engine->reportDuration(std::nullopt);
        rig.engine->reportDuration(25s);
        QCOMPARE(positions.size(), 1);
        QCOMPARE(positions.at(0).at(0).value<std::chrono::milliseconds>(), 1500ms);
        QCOMPARE(durations.size(), 2);
        QVERIFY(!durations.at(0).at(0).value<std::optional<std::chrono::milliseconds>>());
        QCOMPARE(durations.at(1).at(0).value<std::optional<std::chrono::milliseconds>>(),
                 std::optional<std::chrono::milliseconds>(25s));
    }

    // Six titles are reported and three get through: the first "Old song", then "New song", then
    // "Old song" again. The repeat right after the switch, the empty string and the missing title
    // are dropped.
    void thePreviousStationsTitleStaysOut()
    {
        Rig rig;
        rig.start(u"http://127.0.0.1:9/one"_s, true);
        rig.engine->completeLoad();
        rig.engine->reportTitle(u"Old song"_s);
        rig.start(u"http://127.0.0.1:9/two"_s, true);
        // The engine repeats the previous station's title after the switch; empty titles are no titles.
        rig.engine->reportTitle(u"Old song"_s);
        rig.engine->reportTitle(QString());
        rig.engine->reportTitle(std::nullopt);
        rig.engine->reportTitle(u"New song"_s);
        // Once a fresh title came, the old text is an ordinary title again.
        rig.engine->reportTitle(u"Old song"_s);
        QCOMPARE(rig.titles, (QStringList{u"Old song"_s, u"New song"_s, u"Old song"_s}));
    }

    // The same title reported twice is passed on twice here, because the second start says
    // newStation is false and so holds nothing back.
    void anotherAddressOfTheSameItemKeepsItsTitle()
    {
        Rig rig;
        rig.start(u"http://127.0.0.1:9/relay?sid=1"_s, true);
        rig.engine->reportTitle(u"Song"_s);
        // A renewed relay address, or an episode after a station: what the engine reports is this item's own.
        rig.start(u"http://127.0.0.1:9/relay?sid=2"_s, false);
        rig.engine->reportTitle(u"Song"_s);
        QCOMPARE(rig.titles, (QStringList{u"Song"_s, u"Song"_s}));
    }

    void aSourceHasFifteenSecondsToOpen()
    {
        Rig rig;
        const auto slow = rig.start(u"http://127.0.0.1:9/slow"_s, true);
        // Checked without turning the event loop, so start() has to hand the address to the engine
        // before it first suspends.
        QCOMPARE(rig.engine->urls, QList<QUrl>{QUrl(u"http://127.0.0.1:9/slow"_s)});
        // Stops one millisecond short of the limit; the later 1ms step lands exactly on it, which
        // pins the boundary from both sides.
        rig.clock->advance(LocalOutput::kOpenLimit - 1ms);
        // Gives a resumption that was already queued the chance to run, so done being false really
        // means the start is still waiting.
        QCoreApplication::processEvents();
        QVERIFY(!slow->done);
        rig.clock->advance(1ms);
        QTRY_VERIFY(slow->done);
        try {
            std::rethrow_exception(slow->error);
        } catch (const TimeoutError &e) {
            // The expected text spells out 15 seconds while the clock steps follow kOpenLimit, so
            // a changed limit has to be matched here.
            QCOMPARE(e.message(), u"no answer within 15 seconds"_s);
        } catch (...) {
            QFAIL("not a time-out");
        }
    }

    void aSourceThatOpensInTimeStarts()
    {
        Rig rig;
        const auto opened = rig.start(u"http://127.0.0.1:9/quick"_s, true);
        // Ten seconds is inside the fifteen second limit, so the load completes while the timer is
        // still pending.
        rig.clock->advance(10s);
        rig.engine->completeLoad();
        QTRY_VERIFY(opened->done);
        QVERIFY(!opened->error);
        // The limit of a source that opened never fires later.
        QCOMPARE(rig.clock->pendingTimers(), 0);
        // Opening is not playing: that waits for play().
        QVERIFY(!rig.engine->calls.contains(u"play"_s));
    }

    // The clock never moves here, so the error can only come from the engine. Its type and kind
    // have to survive the trip through start().
    void anEngineFailureComesThrough()
    {
        Rig rig;
        const auto failed = rig.start(u"http://127.0.0.1:9/gone"_s, true);
        rig.engine->failLoad(
            std::make_exception_ptr(AudioSourceError(AudioSourceError::Kind::unreachable, u"connection refused"_s)));
        QTRY_VERIFY(failed->done);
        try {
            std::rethrow_exception(failed->error);
        } catch (const AudioSourceError &e) {
            QCOMPARE(e.kind(), AudioSourceError::Kind::unreachable);
        } catch (...) {
            QFAIL("not the engine's error");
        }
    }

    void controlsReachTheEngine()
    {
        Rig rig;
        rig.output->setVolume(0.5);
        rig.output->setSpeed(1.25);
        rig.output->seek(3s);
        rig.output->play();
        rig.output->pause();
        rig.output->stop();
        // Compares the whole call list, so order counts and an extra call would fail too. The 3s
        // seek is logged as 3000, in milliseconds.
        QCOMPARE(rig.engine->calls,
                 (QStringList{u"volume 0.5"_s, u"speed 1.25"_s, u"seek 3000"_s, u"play"_s, u"pause"_s, u"stop"_s}));
        rig.engine->buffered = 61s;
        QCOMPARE(rig.output->bufferedAhead(), std::optional<std::chrono::milliseconds>(61s));
        QVERIFY(rig.output->isLocal());
        QCOMPARE(rig.output->name(), u"This device"_s);
    }

    void nothingIsReportedAfterDispose()
    {
        Rig rig;
        QSignalSpy reported(rig.output.get(), &PlaybackOutput::stateChanged);
        rig.output->dispose();
        // The engine is still used through the raw pointer after this, so dispose() has to shut it
        // down without deleting it.
        QVERIFY(rig.engine->disposed);
        rig.engine->report(true, ProcessingState::ready);
        rig.engine->reportTitle(u"Song"_s);
        QVERIFY(reported.isEmpty());
        QVERIFY(rig.titles.isEmpty());
    }
};

// Supplies a QCoreApplication without a GUI, which processEvents() and the QTRY checks need.
QTEST_GUILESS_MAIN(TestLocalOutput)
#include "tst_localoutput.moc"
