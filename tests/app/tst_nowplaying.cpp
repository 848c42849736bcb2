/*
 * Drives the now-playing screen and the player bar through a shown application window, with a fake
 * audio engine in place of the sound device. A station goes into the player, the test completes
 * the load and reports status, titles, duration and position, and the widgets are checked for what
 * they show. Clicks and keys go the other way, from a widget to the player state or the engine's
 * recorded calls. Tests that need the window build their own Rig, so no player state passes
 * between them.
 */
#include "app/orvaneapp.h"
#include "app/shellfixture.h"
#include "components/elidedlabel.h"
#include "components/linkbutton.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/playback/dvrtimeline.h"
#include "components/playback/playpausebutton.h"
#include "components/playback/skipbutton.h"
#include "components/playback/volumedevicebar.h"
#include "components/playback/volumeslider.h"
#include "components/stationtagchips.h"
#include "models/radiostation.h"
#include "providers/audioproviders.h"
#include "screens/homescreen.h"
#include "screens/nowplayingscreen.h"
#include "screens/placescreen.h"
#include "screens/playerbar.h"
#include "screens/stationcollectionscreen.h"
#include "screens/stationdetailscreen.h"
#include "support/fakeaudioengine.h"
#include "theme/neucolors.h"

#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

// Gives a full station whose name and default URL both carry the id, so two ids can be told apart.
// An empty or null url selects the default, a direct stream; passing one that ends in .m3u8 is how
// the tests get the rewind controls.
RadioStation station(const QString &id, const QString &url = {})
{
    RadioStation s;
    s.stationuuid = id;
    s.name = QStringLiteral("Station ") + id;
    s.url = url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/") + id : url;
    s.country = QStringLiteral("Germany");
    s.countrycode = QStringLiteral("DE");
    s.city = QStringLiteral("Hamburg");
    s.tags = QStringLiteral("jazz, news");
    s.codec = QStringLiteral("MP3");
    s.bitrate = 128;
    return s;
}

// The window as a person sees it, with the player started on `s` and its engine reporting audio.
struct Rig {
    // The fixture must stay declared ahead of the app: members are built in this order and the app
    // takes its registry from the fixture. Destruction runs the other way, so the window goes
    // before the registry it uses.
    Fixture f;
    OrvaneApp app{*f.registry};

    // isVisible() is true only when the ancestors are shown too, so the visibility checks need a
    // shown window. screenshots() also expects the now-playing content to fit this size without a
    // scroll bar.
    Rig()
    {
        app.resize(720, 900);
        app.show();
    }
    std::shared_ptr<AudioNotifier> player() { return f.registry->owner(audioPlayerProvider); }
    const PlayerState &state() { return player()->state(); }
    // Takes the player from request to sound: the load becomes pending, it completes, the status
    // is loading, and the ready report turns it into playing. Calling it again swaps the station
    // under an open screen. A failed QTRY returns from this helper alone, so the calling test
    // continues with the failure recorded.
    void play(const RadioStation &s, std::optional<QList<RadioStation>> context = std::nullopt)
    {
        player()->play(s, std::move(context));
        QTRY_VERIFY(f.engine && f.engine->hasPendingLoad());
        f.engine->completeLoad();
        QTRY_COMPARE(state().status, PlayStatus::loading);
        f.engine->report(true, ProcessingState::ready);
        QTRY_COMPARE(state().status, PlayStatus::playing);
    }
    PlayerBar *homeBar() { return app.findChild<HomeScreen *>()->findChild<PlayerBar *>(); }
    // Clicks the bar and looks at the top of the navigator at once, so the screen has to be pushed
    // while the click is handled. The cast gives null when anything else is on top.
    NowPlayingScreen *openNowPlaying()
    {
        QTest::mouseClick(homeBar()->openArea(), Qt::LeftButton);
        auto *screen = qobject_cast<NowPlayingScreen *>(app.navigator()->top());
        return screen;
    }
};

} // namespace

class TestNowPlaying : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app")); }

    // A missing part takes the separator with it: AAC and 0 give AAC alone. Zero and negative
    // bitrates both count as unknown, so -1 with no codec gives an empty line.
    void technicalLine_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QString>("line");
        QTest::newRow("both") << u"MP3"_qs << 128 << u"MP3 · 128 kbps"_qs;
        QTest::newRow("codec only") << u"AAC"_qs << 0 << u"AAC"_qs;
        QTest::newRow("bitrate only") << QString() << 64 << u"64 kbps"_qs;
        QTest::newRow("neither") << QString() << 0 << QString();
        QTest::newRow("negative bitrate") << QString() << -1 << QString();
    }
    void technicalLine()
    {
        QFETCH(QString, codec);
        QFETCH(int, bitrate);
        QFETCH(QString, line);
        RadioStation s;
        s.codec = codec;
        s.bitrate = bitrate;
        QCOMPARE(NowPlayingScreen::technicalLine(s), line);
    }

    // The rows 7 and 8 pin the edge where Live turns into a distance. Seconds are padded to two
    // digits, and 600 is 10 full minutes with 0 left over, so 10:00.
    void liveDistance_data()
    {
        QTest::addColumn<int>("behind");
        QTest::addColumn<QString>("text");
        QTest::newRow("at the edge") << 0 << u"Live"_qs;
        QTest::newRow("just under the live margin") << 7 << u"Live"_qs;
        QTest::newRow("eight seconds") << 8 << u"0:08 behind live"_qs;
        QTest::newRow("ten minutes") << 600 << u"10:00 behind live"_qs;
    }
    void liveDistance()
    {
        QFETCH(int, behind);
        QFETCH(QString, text);
        QCOMPARE(NowPlayingScreen::liveDistance(behind), text);
    }

    void volumeIcons_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("icon");
        QTest::newRow("silent") << 0.0 << u"volume_off"_qs;
        QTest::newRow("low") << 0.2 << u"volume_down"_qs;
        QTest::newRow("just below half") << 0.49 << u"volume_down"_qs;
        QTest::newRow("half") << 0.5 << u"volume_up"_qs;
        QTest::newRow("full") << 1.0 << u"volume_up"_qs;
    }
    void volumeIcons()
    {
        QFETCH(double, volume);
        QFETCH(QString, icon);
        QCOMPARE(VolumeSlider::iconFor(volume), icon);
    }

    // Not every length has a ready-made icon: 30 backwards gives replay_30, while 15 backwards
    // gives an empty name. The tool tip states number and direction either way.
    void skipButtonLooks_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tip");
        QTest::newRow("back 30") << 30 << false << u"replay_30"_qs << u"Back 30s"_qs;
        QTest::newRow("forward 10") << 10 << true << u"forward_10"_qs << u"Forward 10s"_qs;
        QTest::newRow("forward 5") << 5 << true << u"forward_5"_qs << u"Forward 5s"_qs;
        QTest::newRow("back 15 draws its number") << 15 << false << QString() << u"Back 15s"_qs;
    }
    void skipButtonLooks()
    {
        QFETCH(int, seconds);
        QFETCH(bool, forward);
        QFETCH(QString, icon);
        QFETCH(QString, tip);
        QCOMPARE(SkipButton::standardIcon(seconds, forward), icon);
        SkipButton button(seconds, forward);
        QCOMPARE(button.toolTip(), tip);
    }

    // The bar shows what plays and disappears with it; its buttons drive the player.
    void playerBarFollowsThePlayer()
    {
        Rig rig;
        PlayerBar *bar = rig.homeBar();
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());

        rig.play(station(u"1"_qs));
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->title(), u"Station 1"_qs);
        QCOMPARE(bar->subtitle(), u"Germany"_qs);
        QVERIFY(bar->playPauseButton()->playing());
        // Snack bars keep clear of it.
        QTRY_COMPARE(rig.app.messenger()->bottomInset(), bar->height());
        // Without this the comparison above could pass with both sides at 0.
        QVERIFY(bar->height() > 0);

        rig.f.engine->reportTitle(u"Artist - Song"_qs);
        QTRY_COMPARE(bar->subtitle(), u"Artist - Song"_qs);

        // Pausing has two halves: the click has to reach the engine as a pause call, and the test
        // then answers for the engine with a report that it stopped, after which the state must
        // read paused.
        QTest::mouseClick(bar->playPauseButton(), Qt::LeftButton);
        QTRY_VERIFY(rig.f.engine->calls.contains(u"pause"_qs));
        rig.f.engine->report(false, ProcessingState::ready);
        QTRY_COMPARE(rig.state().status, PlayStatus::paused);
        QVERIFY(!bar->playPauseButton()->playing());

        // Keys move the volume through the player.
        bar->volumeSlider()->setFocus();
        QTest::keyClick(bar->volumeSlider(), Qt::Key_PageUp);
        // Nothing in this test sets the volume earlier, so 0.43 is one Page Up from the level a
        // fresh player starts with, and it changes if that level or the step does. Doubles are
        // compared with a small tolerance.
        QTRY_COMPARE(rig.state().volume, 0.43);

        QTest::mouseClick(bar->stopButton(), Qt::LeftButton);
        QTRY_VERIFY(!rig.state().station);
        QTRY_VERIFY(!bar->isVisible());
        QCOMPARE(rig.app.messenger()->bottomInset(), 0);
    }

    void playerBarShowsProgressWhileStarting()
    {
        Rig rig;
        // Calls the player directly because Rig::play() would complete the load. The load stays
        // open here, so the status remains loading and the bar has to appear before there is any
        // sound.
        rig.player()->play(station(u"1"_qs));
        QTRY_VERIFY(rig.homeBar()->isVisible());
        QCOMPARE(rig.state().status, PlayStatus::loading);
        QVERIFY(rig.homeBar()->playPauseButton()->loading());
    }

    void clickingTheBarOpensOneNowPlayingScreen()
    {
        Rig rig;
        rig.play(station(u"1"_qs));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(screen);
        QCOMPARE(screen->nameLabel()->text(), u"Station 1"_qs);
        // Counted with the screen open, so the pop must give one less and the key press exactly
        // this number again. A second copy of the screen would make it one more.
        const int depth = rig.app.navigator()->count();
        // Keyboard: Enter on the bar's text also opens it, and never a second one.
        rig.app.navigator()->pop();
        QTRY_COMPARE(rig.app.navigator()->count(), depth - 1);
        rig.homeBar()->openArea()->setFocus();
        QTest::keyClick(rig.homeBar()->openArea(), Qt::Key_Space);
        QTRY_VERIFY(qobject_cast<NowPlayingScreen *>(rig.app.navigator()->top()));
        QCOMPARE(rig.app.navigator()->count(), depth);
    }

    void nowPlayingShowsTheStation()
    {
        Rig rig;
        RadioStation bare = station(u"2"_qs);
        bare.codec.clear();
        bare.bitrate = 0;
        bare.tags.clear();
        bare.city.clear();
        bare.country.clear();
        bare.countrycode.clear();
        rig.play(station(u"1"_qs), QList<RadioStation>{station(u"1"_qs), bare});
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(screen);
        QVERIFY(!screen->streamTitleLabel()->isVisible());
        QCOMPARE(screen->placeLink()->text(), u"Hamburg, Germany"_qs);
        QCOMPARE(static_cast<QLabel *>(screen->technicalLabel())->text(), u"MP3 · 128 kbps"_qs);
        QCOMPARE(screen->tagChips()->tags(), (QStringList{u"jazz"_qs, u"news"_qs}));

        // The song title follows the stream.
        rig.f.engine->reportTitle(u"First Song"_qs);
        QTRY_VERIFY(screen->streamTitleLabel()->isVisible());
        QCOMPARE(screen->streamTitleLabel()->text(), u"First Song"_qs);
        rig.f.engine->reportTitle(u"Second Song"_qs);
        QTRY_COMPARE(screen->streamTitleLabel()->text(), u"Second Song"_qs);

        // The next station has no place, details or tags: those lines go.
        QVERIFY(screen->nextButton()->isEnabled());
        QTest::mouseClick(screen->nextButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.state().station->stationuuid, u"2"_qs);
        QTRY_COMPARE(screen->nameLabel()->text(), u"Station 2"_qs);
        QVERIFY(!screen->placeLink()->isVisible());
        QVERIFY(!screen->technicalLabel()->isVisible());
        QVERIFY(!screen->tagChips()->isVisible());
        // No title has been reported since the skip, so Second Song from the station before must
        // not linger.
        QVERIFY(!screen->streamTitleLabel()->isVisible());
    }

    void placeAndTagsLeadOn()
    {
        Rig rig;
        rig.play(station(u"1"_qs), QList<RadioStation>{station(u"1"_qs), station(u"2"_qs)});
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(screen);
        // The name opens the station's detail with the skip list as its queue.
        QTest::mouseClick(screen->findChild<QWidget *>(u"nowPlayingName"_qs), Qt::LeftButton);
        auto *detail = qobject_cast<StationDetailScreen *>(rig.app.navigator()->top());
        QVERIFY(detail);
        QCOMPARE(detail->station().stationuuid, u"1"_qs);
        QCOMPARE(detail->queue().size(), 2);
        rig.app.navigator()->pop();
        QTRY_COMPARE(rig.app.navigator()->top(), screen);
        QTest::mouseClick(screen->placeLink(), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<PlaceScreen *>(rig.app.navigator()->top()));
        rig.app.navigator()->pop();
        QTRY_COMPARE(rig.app.navigator()->top(), screen);
        // The signal is emitted by hand, so this covers what the screen does with a tag and not
        // the chip's own mouse handling.
        Q_EMIT screen->tagChips()->tagActivated(u"jazz"_qs);
        QTRY_VERIFY(qobject_cast<StationCollectionScreen *>(rig.app.navigator()->top()));
    }

    void stationButtonsNeedAList()
    {
        Rig rig;
        // Three cases on one open screen: no list, a list holding just the playing station, and a
        // list with a neighbour. The screen is not reopened, so its buttons have to follow the
        // player.
        rig.play(station(u"1"_qs));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(!screen->previousButton()->isEnabled());
        QVERIFY(!screen->nextButton()->isEnabled());
        rig.play(station(u"1"_qs), QList<RadioStation>{station(u"1"_qs)});
        QVERIFY(!screen->nextButton()->isEnabled());
        rig.play(station(u"1"_qs), QList<RadioStation>{station(u"0"_qs), station(u"1"_qs)});
        QTRY_VERIFY(screen->previousButton()->isEnabled());
        QTest::mouseClick(screen->previousButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.state().station->stationuuid, u"0"_qs);
    }

    // Absent on a direct stream, present but idle while the mirror's window is short, working once it is long.
    void liveButtonsFollowTheRewindWindow()
    {
        Rig rig;
        rig.play(station(u"1"_qs));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(!screen->backButton()->isVisible() && !screen->forwardButton()->isVisible());

        // The .m3u8 playlist address sets this station apart from the direct one, and the open
        // screen has to gain the buttons by itself.
        rig.play(station(u"h"_qs, u"http://127.0.0.1:9/live/index.m3u8"_qs));
        QTRY_VERIFY(screen->backButton()->isVisible() && screen->forwardButton()->isVisible());
        // 10 seconds is too little to rewind and 25 is enough; the exact limit between them is not
        // pinned here.
        rig.f.engine->reportDuration(10s);
        QTRY_VERIFY(!screen->backButton()->isEnabled());
        QVERIFY(!screen->forwardButton()->isEnabled());
        rig.f.engine->reportDuration(25s);
        QTRY_VERIFY(screen->backButton()->isEnabled());
        // Distance is duration minus position: 25 - 25 = 0 reads Live, and 25 - 5 = 20 reads 0:20
        // behind live.
        rig.f.engine->reportPosition(25s);
        QTRY_COMPARE(screen->liveDistanceLabel()->text(), u"Live"_qs);
        QVERIFY(screen->liveDistanceLabel()->isVisible());
        rig.f.engine->reportPosition(5s);
        QTRY_COMPARE(screen->liveDistanceLabel()->text(), u"0:20 behind live"_qs);
        // Forgets the calls made so far, so that a seek found afterwards comes from the click.
        rig.f.engine->calls.clear();
        QTest::mouseClick(screen->backButton(), Qt::LeftButton);
        QTRY_VERIFY(rig.f.engine->calls.join(u' ').contains(u"seek"_qs));
    }

    // Signed in, the star keeps the station among the user's own: filled when it is, and it toggles.
    void starAddsAndRemoves()
    {
        Rig rig;
        rig.play(station(u"1"_qs));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(!screen->starButton()->isVisible());

        rig.f.signIn();
        // Acts as the server's memory, shared by reference between the three routes: PUT wraps the
        // sent station in brackets to make a list of one, DELETE empties it, and GET returns what
        // is there.
        QByteArray list = "[]";
        rig.f.peer.route("GET", u"/api/my-stations"_qs,
                         [&list](const RecordedRequest &) { return ScriptedReply::json(200, list); });
        rig.f.peer.route("PUT", u"/api/my-stations/1"_qs, [&list](const RecordedRequest &r) {
            list = "[" + r.body + "]";
            return ScriptedReply::json(200, r.body);
        });
        rig.f.peer.route("DELETE", u"/api/my-stations/1"_qs, [&list](const RecordedRequest &) {
            list = "[]";
            return ScriptedReply::json(200, "{}");
        });
        QTRY_VERIFY(screen->starButton()->isVisible());
        QCOMPARE(screen->starButton()->iconName(), u"star_border"_qs);
        QTest::mouseClick(screen->starButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->starButton()->iconName(), u"star"_qs);
        QCOMPARE(screen->starButton()->toolTip(), u"Remove from My Stations"_qs);
        QTest::mouseClick(screen->starButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->starButton()->iconName(), u"star_border"_qs);
        QStringList methods;
        for (const RecordedRequest &r : rig.f.peer.requests())
            if (r.path.startsWith(u"/api/my-stations"_qs))
                methods << QString::fromLatin1(r.method);
        // The order is part of the check: one read of the list follows each write, and no request
        // for this path may come before the first PUT. Requests for other paths have been filtered
        // out.
        QCOMPARE(methods, (QStringList{u"PUT"_qs, u"GET"_qs, u"DELETE"_qs, u"GET"_qs}));
    }

    void muteSetsZeroThenTheDefault()
    {
        Rig rig;
        rig.play(station(u"1"_qs));
        NowPlayingScreen *screen = rig.openNowPlaying();
        // 0.2 differs from the unmute level, which lets the test tell going to the default from
        // restoring the volume before muting: the slider must end at 33, not 20.
        rig.player()->setVolume(0.2);
        NeuIconButton *mute = screen->volumeBar()->muteButton();
        QTRY_COMPARE(mute->iconName(), u"volume_down"_qs);
        QTest::mouseClick(mute, Qt::LeftButton);
        QTRY_COMPARE(rig.state().volume, 0.0);
        QCOMPARE(mute->iconName(), u"volume_off"_qs);
        QTest::mouseClick(mute, Qt::LeftButton);
        QTRY_COMPARE(rig.state().volume, VolumeDeviceBar::kUnmuteLevel);
        QCOMPARE(screen->volumeBar()->slider()->value(), 33);
    }

    // Stopping anywhere removes the bar, and an open live screen closes itself.
    void stopClosesTheScreen()
    {
        Rig rig;
        rig.play(station(u"1"_qs));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(screen);
        // A QPointer turns null when its object is destroyed, so the test can see that the screen
        // is deleted and not just taken off the stack. The plain pointer must not be used after
        // that.
        QPointer<NowPlayingScreen> guard(screen);
        auto *stop = screen->findChild<NeuIconButton *>(u"nowPlayingStop"_qs);
        QVERIFY(stop);
        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_VERIFY(!rig.state().station);
        QTRY_VERIFY(!qobject_cast<NowPlayingScreen *>(rig.app.navigator()->top()));
        QTRY_VERIFY(guard.isNull());
        QVERIFY(!rig.homeBar()->isVisible());
    }

    void screenshots()
    {
        Rig rig;
        RadioStation s = station(u"1"_qs);
        s.name = u"Radio Nordlicht — Jazz, Soul und lange Nächte aus dem Norden der Republik, rund um die Uhr"_qs;
        rig.play(s, QList<RadioStation>{s, station(u"2"_qs)});
        rig.f.engine->reportTitle(u"Esbjörn Svensson Trio - Seven Days of Falling"_qs);
        QTRY_COMPARE(rig.homeBar()->subtitle(), u"Esbjörn Svensson Trio - Seven Days of Falling"_qs);
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/playerbar-light.png")));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(screen);
        // Everything fits the window: no scroll bar once the layout settles.
        QTRY_VERIFY(!screen->findChild<QScrollArea *>()->verticalScrollBar()->isVisible());
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/nowplaying-light.png")));
        rig.play(station(u"h"_qs, u"http://127.0.0.1:9/live/index.m3u8"_qs));
        // 300 seconds is well above the 25 that enables the buttons in
        // liveButtonsFollowTheRewindWindow(), and position 240 puts playback 60 seconds behind the
        // edge.
        rig.f.engine->reportDuration(300s);
        rig.f.engine->reportPosition(240s);
        rig.f.store()->setThemeMode(ThemeMode::dark);
        // Waits until the window has the dark theme's colours, since a grab taken earlier could
        // still show the light ones.
        QTRY_COMPARE(NeuColors::of(&rig.app).paper, NeuColors::of(NeuTokens::builtIn(), Brightness::dark).paper);
        QTRY_VERIFY(screen->backButton()->isEnabled());
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/nowplaying-live-dark.png")));
        rig.app.navigator()->pop();
        QTRY_VERIFY(rig.homeBar()->isVisible());
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/playerbar-dark.png")));
    }
};

// Supplies main(). The class lives in a .cpp file, so its generated moc code has to be included
// after it or the program will not link.
QTEST_MAIN(TestNowPlaying)
#include "tst_nowplaying.moc"
