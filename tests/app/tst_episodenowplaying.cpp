// The episode's now-playing page, the speed menu and the player bar for episodes and recordings, in the window
// with a scripted engine.
#include "app/orvaneapp.h"
#include "app/shellfixture.h"
#include "components/elidedlabel.h"
#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/playback/ondemandnowplaying.h"
#include "components/playback/playpausebutton.h"
#include "components/playback/skipbutton.h"
#include "components/playback/speedcontrol.h"
#include "components/podcastart.h"
#include "providers/audioproviders.h"
#include "screens/episodenowplayingscreen.h"
#include "screens/homescreen.h"
#include "screens/playerbar.h"
#include "support/fakeaudioengine.h"
#include "theme/neucolors.h"

#include <QDir>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds an episode whose title falls back to the id, so "A" becomes "Episode A". The show id must
// stay the same as in show(), which the tests pass along with it.
PodcastEpisode episode(const QString &id, const QString &title = QString())
{
    PodcastEpisode e;
    e.episodeId = id;
    e.showId = u"show-1"_s;
    e.title = title.isEmpty() ? u"Episode "_s + id : title;
    e.audioUrl = u"http://127.0.0.1:9/audio/"_s + id + u".mp3"_s;
    return e;
}

Podcast show()
{
    Podcast p;
    p.showId = u"show-1"_s;
    p.title = u"Hörspiel am Abend"_s;
    return p;
}

// A window on its own fixture, so no playback state passes from one test to the next. The fixture
// is declared first because the app is built on its registry. Members are destroyed in reverse, so
// the app goes before the registry it uses.
struct Rig {
    Fixture f;
    OrvaneApp app{*f.registry};

    Rig()
    {
        app.resize(720, 900);
        app.show();
    }
    std::shared_ptr<AudioNotifier> player() { return f.registry->owner(audioPlayerProvider); }
    const PlayerState &state() { return player()->state(); }
    // Plays the part of the engine through a whole start: the load is requested, the test
    // completes it, the player calls play, and the reported ready state makes the status playing.
    // Each step waits for the player's reaction to the one before. Without a context the episode
    // stands alone, with nothing to skip to.
    void playEpisode(const PodcastEpisode &e, std::optional<QList<PodcastEpisode>> context = std::nullopt)
    {
        player()->playEpisode(e, show(), std::move(context));
        // The engine pointer can still be null at first, so it is tested before its load.
        QTRY_VERIFY(f.engine && f.engine->hasPendingLoad());
        f.engine->completeLoad();
        // This looks through all the recorded calls, so a play from an earlier start would satisfy
        // it as well.
        QTRY_VERIFY(f.engine->calls.contains(u"play"_s));
        f.engine->report(true, ProcessingState::ready);
        QTRY_COMPARE(state().status, PlayStatus::playing);
    }
    // Searches below the home screen, so a player bar elsewhere in the window is not picked up.
    PlayerBar *homeBar() { return app.findChild<HomeScreen *>()->findChild<PlayerBar *>(); }
    // Clicks the bar and returns the page on top of the navigator, or null if that is not the
    // episode page. Callers check for null before they use it.
    EpisodeNowPlayingScreen *openFromBar()
    {
        QTest::mouseClick(homeBar()->openArea(), Qt::LeftButton);
        return qobject_cast<EpisodeNowPlayingScreen *>(app.navigator()->top());
    }
};

} // namespace

class TestEpisodeNowPlaying : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Saving an image does not create folders, so the output folder has to exist before the
    // screenshots.
    void initTestCase() { QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app")); }

    // Labels carry only the decimals they need: 1.0 gives "1×", not "1.0×", while 1.25 keeps both
    // digits.
    void speedLabels_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("label");
        QTest::newRow("whole") << 1.0 << u"1×"_s;
        QTest::newRow("two") << 2.0 << u"2×"_s;
        QTest::newRow("half") << 0.5 << u"0.5×"_s;
        QTest::newRow("quarter steps") << 1.25 << u"1.25×"_s;
        QTest::newRow("three quarters") << 0.75 << u"0.75×"_s;
    }
    void speedLabels()
    {
        QFETCH(double, speed);
        QFETCH(QString, label);
        QCOMPARE(SpeedControl::label(speed), label);
    }

    void theSpeedMenuChecksTheCurrentSpeedAndSetsAnother()
    {
        Rig rig;
        rig.playEpisode(episode(u"A"_s));
        EpisodeNowPlayingScreen *screen = rig.openFromBar();
        QVERIFY(screen);
        SpeedControl *speed = screen->layoutView()->speedControl();
        QVERIFY(speed->isVisible());
        QCOMPARE(speed->toolTip(), u"Playback speed"_s);
        QCOMPARE(speed->speed(), 1.0);
        // The menu stays open without blocking, so its actions can be read and triggered from
        // here.
        QMenu *menu = speed->openMenu();
        QStringList labels;
        QStringList checked;
        for (QAction *action : menu->actions()) {
            labels << action->text();
            if (action->isChecked())
                checked << action->text();
        }
        QCOMPARE(labels, (QStringList{u"0.5×"_s, u"0.75×"_s, u"1×"_s, u"1.25×"_s, u"1.5×"_s, u"1.75×"_s, u"2×"_s}));
        QCOMPARE(checked, QStringList{u"1×"_s});
        // Index 4 is 1.5×, counting from 0.5× at index 0. The player's state, the engine and the
        // control are compared without waiting, so the new speed has to reach all three within the
        // trigger.
        menu->actions().at(4)->trigger();
        QCOMPARE(rig.state().speed, 1.5);
        QCOMPARE(rig.f.engine->speed, 1.5);
        QCOMPARE(speed->speed(), 1.5);
        menu->close();
        // Opened again to see the check mark move from index 2 (1×) to index 4 (1.5×). Only the
        // menu returned by this second call is examined.
        QMenu *again = speed->openMenu();
        QCOMPARE(again->actions().at(4)->isChecked(), true);
        QCOMPARE(again->actions().at(2)->isChecked(), false);
        again->close();
    }

    void thePageShowsTheEpisodeAndClosesWhenItGoes()
    {
        Rig rig;
        PodcastEpisode e = episode(u"A"_s);
        // The episode gets an image of its own, while show() has none, so the address found in the
        // bar and on the page can only be the episode's.
        e.imageUrl = u"http://127.0.0.1:9/a.jpg"_s;
        rig.playEpisode(e);
        PlayerBar *bar = rig.homeBar();
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->title(), e.title);
        QCOMPARE(bar->subtitle(), show().title);
        QVERIFY(bar->itemArt()->isVisible());
        QCOMPARE(bar->itemArt()->url(), e.imageUrl);

        EpisodeNowPlayingScreen *screen = rig.openFromBar();
        QVERIFY(screen);
        QCOMPARE(screen->layoutView()->titleLabel()->text(), e.title);
        QCOMPARE(screen->layoutView()->subtitleLabel()->text(), show().title);
        QCOMPARE(screen->art()->url(), e.imageUrl);
        QCOMPARE(screen->layoutView()->previousButton()->toolTip(), u"Previous episode"_s);
        QCOMPARE(screen->layoutView()->nextButton()->toolTip(), u"Next episode"_s);
        // A single episode gives nothing to skip to.
        QVERIFY(!screen->layoutView()->previousButton()->isEnabled());
        QVERIFY(!screen->layoutView()->nextButton()->isEnabled());
        QVERIFY(screen->layoutView()->playPauseButton()->playing());

        // The pointer turns null when the page is destroyed, so the wait below proves that
        // stopping deletes the page rather than just hiding it.
        QPointer<EpisodeNowPlayingScreen> guard(screen);
        QTest::mouseClick(screen->layoutView()->stopButton(), Qt::LeftButton);
        QTRY_VERIFY(guard.isNull());
        QTRY_VERIFY(!bar->isVisible());
    }

    void anEpisodeWithoutImageShowsTheShowsImage()
    {
        Rig rig;
        Podcast p = show();
        p.imageUrl = u"http://127.0.0.1:9/show.jpg"_s;
        // Calls the player directly because the rig's helper passes show(), which has no image.
        // The load is left pending, so bar and page must show the item before the engine is ready.
        rig.player()->playEpisode(episode(u"A"_s), p);
        QTRY_VERIFY(rig.homeBar()->isVisible());
        QCOMPARE(rig.homeBar()->itemArt()->url(), p.imageUrl);
        EpisodeNowPlayingScreen *screen = rig.openFromBar();
        QVERIFY(screen);
        QCOMPARE(screen->art()->url(), p.imageUrl);
    }

    void startingAStationClosesTheEpisodePage()
    {
        Rig rig;
        rig.playEpisode(episode(u"A"_s));
        // Held in a QPointer because the page is expected to be deleted when the station starts.
        QPointer<EpisodeNowPlayingScreen> screen = rig.openFromBar();
        QVERIFY(screen);
        RadioStation s;
        s.stationuuid = u"s1"_s;
        s.name = u"Station"_s;
        s.url = u"http://127.0.0.1:9/s1"_s;
        rig.player()->play(s);
        QTRY_VERIFY(screen.isNull());
        QCOMPARE(rig.homeBar()->title(), s.name);
        // A station's bar hides the art that episodes and recordings use.
        QVERIFY(!rig.homeBar()->itemArt()->isVisible());
    }

    // The buttons move by 30 seconds and the target is held between zero and the episode's length.
    // A length of 0 in the table stands for one the engine has not reported.
    void theSeekButtonsStayInsideTheEpisode_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<qint64>("targetMs");
        // 590 s plus 30 s would be 620 s, so the target is cut to the length of 600 s.
        QTest::newRow("forward near the end lands at the end")
            << qint64(590'000) << qint64(600'000) << true << qint64(600'000);
        QTest::newRow("forward") << qint64(100'000) << qint64(600'000) << true << qint64(130'000);
        // 10 s minus 30 s would be 20 s before the start, so the target becomes 0.
        QTest::newRow("back near the start lands at the start")
            << qint64(10'000) << qint64(600'000) << false << qint64(0);
        // With no length known there is no upper limit, and 100 s moves on to 130 s.
        QTest::newRow("forward without a length") << qint64(100'000) << qint64(0) << true << qint64(130'000);
    }
    void theSeekButtonsStayInsideTheEpisode()
    {
        QFETCH(qint64, positionMs);
        QFETCH(qint64, durationMs);
        QFETCH(bool, forward);
        QFETCH(qint64, targetMs);
        Rig rig;
        rig.playEpisode(episode(u"A"_s));
        // Reporting nothing for 0 leaves the player in the state it has before a length arrives.
        if (durationMs > 0)
            rig.f.engine->reportDuration(std::chrono::milliseconds(durationMs));
        rig.f.engine->reportPosition(std::chrono::milliseconds(positionMs));
        EpisodeNowPlayingScreen *screen = rig.openFromBar();
        QVERIFY(screen);
        SkipButton *button = forward ? screen->layoutView()->forwardButton() : screen->layoutView()->backButton();
        QCOMPARE(button->toolTip(), forward ? u"Forward 30s"_s : u"Back 30s"_s);
        QTest::mouseClick(button, Qt::LeftButton);
        // The seek must be the engine's latest call, with the target in milliseconds, such as
        // "seek 130000".
        QTRY_COMPARE(rig.f.engine->calls.last(), u"seek "_s + QString::number(targetMs));
    }

    void theBarShowsARecording()
    {
        Rig rig;
        Recording r;
        r.id = u"r1"_s;
        r.trackTitle = u"Morning Show"_s;
        r.artist = u"Ada"_s;
        // The bar has to appear from the recording's own data, as the engine never completes a
        // load here.
        rig.player()->playRecording(r, u"http://127.0.0.1:9/r1.ogg"_s);
        QTRY_VERIFY(rig.homeBar()->isVisible());
        QCOMPARE(rig.homeBar()->title(), r.displayTitle());
        QCOMPARE(rig.homeBar()->subtitle(), r.displaySubtitle());
        // A recording without an image address falls back to the music note.
        QCOMPARE(rig.homeBar()->itemArt()->placeholderIcon(), u"music_note"_s);
        QVERIFY(rig.homeBar()->itemArt()->url().isEmpty());
        // The episode page is only for episodes.
        const int depth = rig.app.navigator()->depth();
        QTest::mouseClick(rig.homeBar()->openArea(), Qt::LeftButton);
        // An unchanged depth shows that the click on the bar pushed no page.
        QCOMPARE(rig.app.navigator()->depth(), depth);
    }

    // Saves the bar and the page in both themes. The long title with an umlaut and dashes shows
    // how the labels cope with text wider than the window.
    void screenshots()
    {
        Rig rig;
        const PodcastEpisode e =
            episode(u"A"_s, u"Folge 112: Warum die Nordsee im Winter leuchtet — Meeresleuchten, Algen und was Fischer "
                            "seit Jahrhunderten darüber erzählen"_s);
        // The episode sits between two others, so there is something to skip to in both directions
        // and the next button is enabled.
        rig.playEpisode(e, QList<PodcastEpisode>{episode(u"Z"_s), e, episode(u"B"_s)});
        // Length and position are 1:02:05 and 20:34, so the pictures include a time of more than
        // an hour.
        rig.f.engine->reportDuration(3'725s);
        rig.f.engine->reportPosition(1'234s);
        rig.player()->setSpeed(1.25);
        QTRY_VERIFY(rig.homeBar()->isVisible());
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/playerbar-episode-light.png")));
        EpisodeNowPlayingScreen *screen = rig.openFromBar();
        QVERIFY(screen);
        // At the rig's window size the whole page must fit without scrolling.
        QTRY_VERIFY(!screen->findChild<QScrollArea *>()->verticalScrollBar()->isVisible());
        QVERIFY(screen->layoutView()->nextButton()->isEnabled());
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/episode-nowplaying-light.png")));
        rig.f.store()->setThemeMode(ThemeMode::dark);
        // The theme may reach the window a little later, so the picture waits until the window's
        // paper colour equals the dark one.
        QTRY_COMPARE(NeuColors::of(&rig.app).paper, NeuColors::of(NeuTokens::builtIn(), Brightness::dark).paper);
        // Not playing but still ready means paused, so the dark picture shows the play button's
        // other face.
        rig.f.engine->report(false, ProcessingState::ready);
        QTRY_VERIFY(!screen->layoutView()->playPauseButton()->playing());
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/episode-nowplaying-dark.png")));
        // Back to the home screen, whose bar still shows the paused episode.
        rig.app.navigator()->pop();
        QTRY_VERIFY(rig.homeBar()->isVisible());
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/playerbar-episode-dark.png")));
    }
};

QTEST_MAIN(TestEpisodeNowPlaying)
#include "tst_episodenowplaying.moc"
