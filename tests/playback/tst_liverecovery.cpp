// Live recovery on a hand-moved clock: the growing retry delays, giving up, the count starting again after a
// stream played long enough, the retry timer, and when playback is too far behind live.
#include "models/playerstate.h"
#include "playback/liverecovery.h"

#include <QTest>

using namespace mirelune;
using namespace std::chrono_literals;
using Action = LiveRecovery::Decision::Action;

namespace {

// Building the whole Decision lets one QCOMPARE check the action and the delay together. The tests
// for giving up and stopping compare the action alone.
LiveRecovery::Decision retry(std::chrono::seconds delay)
{
    return {Action::retry, delay};
}

// A state counts as live radio because its station is set. The name matters too: the warning for
// an exhausted recovery is expected word for word with "Drop FM" at its end.
PlayerState live()
{
    PlayerState state;
    state.station = RadioStation();
    state.station->name = QStringLiteral("Drop FM");
    return state;
}

} // namespace

class TestLiveRecovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The breaks follow one another without the clock moving, so the delay depends on the count of
    // attempts and not on time passed. Six breaks use up 2, 3, 5, 8, 13 and 21 seconds, and the
    // seventh finds no delay left.
    void retriesGrowThenGiveUpAndStartOver()
    {
        LiveRecovery recovery(std::make_shared<ManualClock>());
        for (const std::chrono::seconds delay : {2s, 3s, 5s, 8s, 13s, 21s})
            QCOMPARE(recovery.streamBroke(live()), retry(delay));
        // The expected message has to be registered before the call that logs it. Qt Test also
        // fails the test if the message never comes, so this line checks the warning as well as
        // hiding it.
        QTest::ignoreMessage(QtWarningMsg, "live recovery exhausted for Drop FM");
        QCOMPARE(recovery.streamBroke(live()).action, Action::giveUp);
        // Giving up clears the count by itself, with no call to reset().
        QCOMPARE(recovery.attempts(), 0);
        // The next break is a first one again.
        QCOMPARE(recovery.streamBroke(live()), retry(2s));
    }

    // An episode and an empty state both get the action stop, and neither touches the count. One
    // attempt was made before them, so the break after them gets the second delay, 3 s; a cleared
    // count would give 2 s, and a count that included the stops would give more than 3 s.
    void nothingLiveOnlyStops()
    {
        LiveRecovery recovery(std::make_shared<ManualClock>());
        recovery.streamBroke(live());
        PlayerState episode;
        episode.episode = PodcastEpisode();
        QCOMPARE(recovery.streamBroke(episode).action, Action::stop);
        QCOMPARE(recovery.streamBroke(PlayerState()).action, Action::stop);
        // The attempt made before still counts.
        QCOMPARE(recovery.streamBroke(live()), retry(3s));
    }

    // Two breaks come first, so a kept count leads to the third delay, 5 s, and a cleared one to
    // the first, 2 s. The two rows lie one millisecond apart and show that exactly 20 s of playing
    // is already enough.
    void playingLongEnoughStartsTheCountAgain_data()
    {
        QTest::addColumn<int>("playedMs");
        QTest::addColumn<int>("nextDelay");
        QTest::newRow("20 s") << 20'000 << 2;
        QTest::newRow("19.999 s") << 19'999 << 5;
    }
    void playingLongEnoughStartsTheCountAgain()
    {
        QFETCH(int, playedMs);
        QFETCH(int, nextDelay);
        auto clock = std::make_shared<ManualClock>();
        LiveRecovery recovery(clock);
        recovery.streamBroke(live());
        recovery.streamBroke(live());
        // This has to come after the breaks, because the reset of the count is armed only when
        // there are attempts to forget.
        recovery.streamPlays();
        clock->advance(std::chrono::milliseconds(playedMs));
        QCOMPARE(recovery.streamBroke(live()), retry(std::chrono::seconds(nextDelay)));
    }

    // The stream plays for 10 s, half of what clears the count, and breaks again. That break must
    // cancel the pending reset: if it stayed armed, the 60 s that follow would let it fire, and
    // the last break would get 2 s instead of 5 s.
    void aBreakWhilePlayingKeepsTheCount()
    {
        auto clock = std::make_shared<ManualClock>();
        LiveRecovery recovery(clock);
        recovery.streamBroke(live());
        recovery.streamPlays();
        clock->advance(10s);
        QCOMPARE(recovery.streamBroke(live()), retry(3s));
        // The reset armed before the break is gone with it.
        clock->advance(60s);
        QCOMPARE(recovery.streamBroke(live()), retry(5s));
    }

    // With a count of zero there is nothing to clear, so a stream that plays at the first try puts
    // no timer on the clock.
    void playingWithoutAttemptsArmsNothing()
    {
        auto clock = std::make_shared<ManualClock>();
        LiveRecovery recovery(clock);
        recovery.streamPlays();
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void aRetryReplacesTheOneWaiting()
    {
        auto clock = std::make_shared<ManualClock>();
        LiveRecovery recovery(clock);
        QStringList ran;
        recovery.retryAfter(5s, [&ran] { ran.append(QStringLiteral("first")); });
        recovery.retryAfter(2s, [&ran] { ran.append(QStringLiteral("second")); });
        // One millisecond before the shorter delay ends, neither callback may have run.
        clock->advance(1999ms);
        QVERIFY(ran.isEmpty());
        // The clock now stands at 11.999 s, past both the 2 s and the 5 s delay. Finding "second"
        // alone therefore proves that the first retry was cancelled and is not just still waiting.
        clock->advance(10s);
        QCOMPARE(ran, QStringList{QStringLiteral("second")});
    }

    // Two timers are pending when reset() is called: the one that would clear the count, armed by
    // streamPlays(), and the retry itself. Both must go, along with the count.
    void resetCancelsEverything()
    {
        auto clock = std::make_shared<ManualClock>();
        LiveRecovery recovery(clock);
        bool ran = false;
        recovery.streamBroke(live());
        recovery.streamPlays();
        recovery.retryAfter(2s, [&ran] { ran = true; });
        recovery.reset();
        QCOMPARE(clock->pendingTimers(), 0);
        QCOMPARE(recovery.attempts(), 0);
        // Long past both delays, so a callback that had survived the reset would show here.
        clock->advance(60s);
        QVERIFY(!ran);
    }

    void destroyedRecoveryLeavesNoTimer()
    {
        auto clock = std::make_shared<ManualClock>();
        {
            // The inner scope destroys the recovery while the test still holds the clock. A timer
            // left on the clock could later call into an object that no longer exists, so the
            // destructor has to take back both the count reset and the retry.
            LiveRecovery recovery(clock);
            recovery.streamBroke(live());
            recovery.streamPlays();
            recovery.retryAfter(2s, [] { QFAIL("retried after the recovery was gone"); });
        }
        QCOMPARE(clock->pendingTimers(), 0);
    }

    // Live radio resumes at live from exactly 30 s of pause; one millisecond less continues where
    // it was. An episode keeps its place even after five minutes, since its content does not move
    // on.
    void aLongPauseOfLiveRadioResumesAtLive_data()
    {
        QTest::addColumn<bool>("liveRadio");
        QTest::addColumn<int>("pausedMs");
        QTest::addColumn<bool>("atLive");
        QTest::newRow("29.999 s continues") << true << 29'999 << false;
        QTest::newRow("30 s starts at live") << true << 30'000 << true;
        QTest::newRow("an episode continues") << false << 300'000 << false;
    }
    void aLongPauseOfLiveRadioResumesAtLive()
    {
        QFETCH(bool, liveRadio);
        QFETCH(int, pausedMs);
        QFETCH(bool, atLive);
        auto clock = std::make_shared<ManualClock>();
        LiveRecovery recovery(clock);
        PlayerState state = liveRadio ? live() : PlayerState();
        if (!liveRadio)
            state.episode = PodcastEpisode();
        // The flag tells whether live radio was paused, so the episode row records that no live
        // pause began.
        recovery.paused(state.isLiveRadio());
        clock->advance(std::chrono::milliseconds(pausedMs));
        QCOMPARE(recovery.resumesAtLive(state), atLive);
        // The pause is used up by the resume.
        clock->advance(60s);
        // This asks with a live station and a further minute gone, which would be long enough if
        // the pause still counted. In the 29.999 s row it shows that a resume uses up the pause
        // even when the answer was no.
        QVERIFY(!recovery.resumesAtLive(live()));
    }

    void aPauseIsForgotten()
    {
        auto clock = std::make_shared<ManualClock>();
        LiveRecovery recovery(clock);
        recovery.paused(true);
        // Pausing something that is not live replaces the live pause noted just before, so the
        // minute that follows counts for nothing.
        recovery.paused(false);
        clock->advance(60s);
        QVERIFY(!recovery.resumesAtLive(live()));
        recovery.paused(true);
        // reset() drops a noted pause too, not just timers and attempts.
        recovery.reset();
        clock->advance(60s);
        QVERIFY(!recovery.resumesAtLive(live()));
        // Never paused at all.
        QVERIFY(!recovery.resumesAtLive(live()));
    }

    // The limit of 60 s is exclusive: 60'000 ms is still accepted and 60'001 ms is too far. The
    // last three rows lie at twice the limit and each changes one condition of the first row, so
    // that condition alone must turn the answer to false.
    void fallenBehind_data()
    {
        QTest::addColumn<bool>("station");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("liveSeekable");
        QTest::addColumn<int>("behindMs");
        QTest::addColumn<bool>("expected");
        // The status travels through the table as an int and is cast back in the test.
        const int playing = static_cast<int>(PlayStatus::playing);
        const int paused = static_cast<int>(PlayStatus::paused);
        QTest::newRow("past the limit") << true << playing << false << 60'001 << true;
        QTest::newRow("at the limit") << true << playing << false << 60'000 << false;
        QTest::newRow("unknown") << true << playing << false << -1 << false;
        QTest::newRow("HLS window") << true << playing << true << 120'000 << false;
        QTest::newRow("paused") << true << paused << false << 120'000 << false;
        QTest::newRow("not a station") << false << playing << false << 120'000 << false;
    }
    void fallenBehind()
    {
        QFETCH(bool, station);
        QFETCH(int, status);
        QFETCH(bool, liveSeekable);
        QFETCH(int, behindMs);
        QFETCH(bool, expected);
        PlayerState state;
        if (station)
            state.station = RadioStation();
        state.status = static_cast<PlayStatus>(status);
        state.liveSeekable = liveSeekable;
        // Stays empty for the row with -1, which stands for a delay that is not known. An unknown
        // delay must not be taken for a long one.
        std::optional<std::chrono::milliseconds> behind;
        if (behindMs >= 0)
            behind = std::chrono::milliseconds(behindMs);
        // A static function judged from its arguments alone, so this test needs neither a recovery
        // nor a clock.
        QCOMPARE(LiveRecovery::fallenBehind(state, behind), expected);
    }
};

// This main creates a QCoreApplication without any GUI, which is enough for these tests.
QTEST_GUILESS_MAIN(TestLiveRecovery)
#include "tst_liverecovery.moc"
