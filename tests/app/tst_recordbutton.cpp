// The record button of the live now-playing screen and the "REC" badge of the player bar: behind the
// "liveRecording" flag, a sign-in prompt for guests, start and stop, the running time on the injectable clock,
// and the notice of a recording that stopped by itself.
#include "app/orvaneapp.h"
#include "app/shellfixture.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neusnackbar.h"
#include "models/radiostation.h"
#include "providers/audioproviders.h"
#include "providers/recordingproviders.h"
#include "screens/homescreen.h"
#include "screens/nowplayingscreen.h"
#include "screens/playerbar.h"
#include "screens/recordbutton.h"
#include "support/fakeaudioengine.h"

#include <QDir>
#include <QLabel>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// The id goes into the uuid, the name and the URL path, so station("a") and station("other")
// differ in all three and a recording can be told by its stationuuid alone.
RadioStation station(const QString &id)
{
    RadioStation s;
    s.stationuuid = id;
    s.name = u"Station "_s + id;
    // Nothing listens there: the recording's connection fails at once, which leaves its state alone.
    s.url = u"http://127.0.0.1:9/"_s + id;
    s.codec = u"MP3"_s;
    return s;
}

// The member order is a rule: app is built from *f.registry, so f has to be declared first, and
// being destroyed last it outlives the shell.
struct Rig {
    Fixture f;
    OrvaneApp app{*f.registry};

    Rig()
    {
        // isVisible() is false for a child of a window that was never shown, so the button checks
        // need a shown app.
        app.resize(720, 900);
        app.show();
    }
    // Plays through the registry's own player but acts out the engine's side by hand: wait for the
    // load request, complete it, report it as playing and ready, then wait for the provider to
    // follow. It returns void because the QTRY macros leave with a bare return on failure.
    void play(const RadioStation &s)
    {
        f.registry->owner(audioPlayerProvider)->play(s);
        QTRY_VERIFY(f.engine && f.engine->hasPendingLoad());
        f.engine->completeLoad();
        f.engine->report(true, ProcessingState::ready);
        QTRY_COMPARE(f.registry->read(audioPlayerProvider).status, PlayStatus::playing);
    }
    PlayerBar *bar() { return app.findChild<HomeScreen *>()->findChild<PlayerBar *>(); }
    // Null when the click left some other kind of page on top, so callers check the result before
    // they use it.
    NowPlayingScreen *openNowPlaying()
    {
        QTest::mouseClick(bar()->openArea(), Qt::LeftButton);
        return qobject_cast<NowPlayingScreen *>(app.navigator()->top());
    }
    ActiveRecordingState recording() { return f.registry->read(activeRecordingProvider); }
    // Joins the texts of all labels in the bar, so an exact comparison also shows that there is no
    // second label, which would add a '|'.
    QString snackText()
    {
        NeuSnackBar *snack = app.messenger()->currentSnackBar();
        if (!snack)
            return QString();
        QStringList texts;
        for (const QLabel *label : snack->findChildren<QLabel *>())
            texts << label->text();
        return texts.join(u'|');
    }
};

} // namespace

class TestRecordButton : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void elapsedText_data()
    {
        // Minutes are not carried into hours: 6001 = 100 * 60 + 1 gives "100:01". Two digits are
        // the least width, not a limit.
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << u"00:00"_s;
        QTest::newRow("seconds") << qint64(59) << u"00:59"_s;
        QTest::newRow("minute") << qint64(65) << u"01:05"_s;
        QTest::newRow("not wrapped at an hour") << qint64(3600) << u"60:00"_s;
        QTest::newRow("three digits") << qint64(6001) << u"100:01"_s;
    }
    void elapsedText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(RecordButton::formatElapsed(seconds), text);
    }

    void theFlagHidesTheButton()
    {
        Rig rig;
        rig.f.serveConfig(sq("{'flags':{'liveRecording':false}}"));
        rig.play(station(u"a"_s));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->recordButton()->isVisible());
        // The screen stays open across both configurations, so the button has to follow the change
        // live. A flag that is left out counts as on.
        rig.f.serveConfig(sq("{'flags':{}}"));
        QTRY_VERIFY(screen->recordButton()->isVisible());
    }

    void aGuestIsAskedToSignIn()
    {
        Rig rig;
        rig.play(station(u"a"_s));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(screen && screen->recordButton()->isVisible());
        QTest::mouseClick(screen->recordButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.snackText(), u"Please log in to record"_s);
        QCOMPARE(rig.recording().status, RecordingStatus::idle);
        // isHidden() reads the badge's own state, so the check does not depend on whether the page
        // holding the bar is shown beneath the now-playing screen.
        QVERIFY(rig.bar()->recBadge()->isHidden());
    }

    void recordingShowsItsTimeAndTheBadgeUntilStopped()
    {
        Rig rig;
        rig.f.signIn();
        rig.play(station(u"a"_s));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(screen);
        RecordButton *button = screen->recordButton();
        // Taken while idle, to show below that the button asks for more room once it carries the
        // running time.
        const int idleHeight = button->sizeHint().height();
        QVERIFY(!button->isActive());
        QVERIFY(button->elapsedText().isEmpty());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(rig.recording().status, RecordingStatus::recording);
        QCOMPARE(rig.recording().stationuuid, u"a"_s);
        QVERIFY(button->isActive());
        QCOMPARE(button->elapsedText(), u"00:00"_s);
        QVERIFY(button->sizeHint().height() > idleHeight);
        QVERIFY(!rig.bar()->recBadge()->isHidden());

        rig.f.clock->advance(65s);
        QCOMPARE(button->elapsedText(), u"01:05"_s);
        // 65 + 3600 = 3665 seconds, which is 61 * 60 + 5. The clock is moved by hand, so no real
        // time passes.
        rig.f.clock->advance(3600s);
        QCOMPARE(button->elapsedText(), u"61:05"_s);

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(rig.recording().status, RecordingStatus::idle);
        QVERIFY(!button->isActive());
        QVERIFY(button->elapsedText().isEmpty());
        QVERIFY(rig.bar()->recBadge()->isHidden());
        // The ticker is gone with the recording.
        const int timers = rig.f.clock->pendingTimers();
        rig.f.clock->advance(5s);
        QVERIFY(button->elapsedText().isEmpty());
        // Unrelated timers may run out during the five seconds, so the count may fall but must not
        // grow.
        QVERIFY(rig.f.clock->pendingTimers() <= timers);
    }

    void anotherStationsRecordingIsNotThisButtons()
    {
        Rig rig;
        rig.f.signIn();
        // Started through the provider and not by a click, since the button can only record the
        // station that is playing.
        rig.f.registry->owner(activeRecordingProvider)->startRecording(station(u"other"_s));
        rig.play(station(u"a"_s));
        NowPlayingScreen *screen = rig.openNowPlaying();
        QVERIFY(screen);
        QVERIFY(!screen->recordButton()->isActive());
        // The badge stands for a recording of whichever station, while the button compares the
        // recorded station with its own.
        QVERIFY(!rig.bar()->recBadge()->isHidden());
        // A tap records this station instead.
        QTest::mouseClick(screen->recordButton(), Qt::LeftButton);
        // There is one active recording state, so the tap moves it from "other" to "a".
        QCOMPARE(rig.recording().stationuuid, u"a"_s);
        QVERIFY(screen->recordButton()->isActive());
    }
};

QTEST_MAIN(TestRecordButton)
#include "tst_recordbutton.moc"
