/*
 * Runs the application shell in-process on a Fixture, which supplies the provider registry, a
 * scripted HTTP peer, a fake audio engine, a fake browser and a clock moved by hand. A test that
 * needs the shell builds the Fixture first and OrvaneApp on its registry. It then changes provider
 * state, serves a configuration or sends clicks and keys, and checks the messenger, the navigator,
 * the overlays, the token store or the engine's list of URLs. Timed behaviour is stepped with
 * f.clock->advance(), while results that come through the event loop are awaited with the QTRY
 * macros.
 */
#include "app/fullwindowoverlay.h"
#include "app/openstreamdialog.h"
#include "app/routes.h"
#include "app/shellfixture.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neubanner.h"
#include "components/neusnackbar.h"
#include "models/radiostation.h"
#include "quillet/components/appdrawer.h"
#include "screens/homescreen.h"
#include "theme/neucolors.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

// Gives a null string when no bar is showing, so a QTRY check on the text simply keeps polling
// until the bar appears.
QString snackText(OrvaneApp &app)
{
    NeuSnackBar *bar = app.messenger()->currentSnackBar();
    return bar ? bar->message() : QString();
}

// Matches the exact text and takes the first hit. isVisibleTo(root) asks whether the button would
// show if root did, so it also works in the tests that never show the app window. Null means no
// such button.
QAbstractButton *buttonIn(QWidget *root, const QString &text)
{
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->text() == text && b->isVisibleTo(root))
            return b;
    return nullptr;
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void proactiveRefreshDelay_data()
    {
        // The delay is the time to expiry less 60 seconds, but at least 5: 180 gives 120, 64 would
        // give 4 and is raised to 5, and 30 or -10 would be negative and end at 5 as well.
        QTest::addColumn<int>("expiresInSeconds");
        QTest::addColumn<int>("delaySeconds");
        QTest::newRow("three minutes ahead") << 180 << 120;
        QTest::newRow("an hour ahead") << 3600 << 3540;
        QTest::newRow("just over a minute") << 64 << 5;
        QTest::newRow("thirty seconds") << 30 << 5;
        QTest::newRow("already expired") << -10 << 5;
    }
    void proactiveRefreshDelay()
    {
        QFETCH(int, expiresInSeconds);
        QFETCH(int, delaySeconds);
        // The present is passed in next to the expiry, so a fixed instant makes the result depend
        // on the difference alone.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
        QCOMPARE(OrvaneApp::proactiveRefreshDelay(now.addSecs(expiresInSeconds), now),
                 std::chrono::milliseconds(std::chrono::seconds(delaySeconds)));
    }

    void proactiveRefreshFollowsTheTokenExpiry()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        QVERIFY(!app.refreshScheduled());
        // An expiry 180 seconds ahead puts the renewal at 180 - 60 = 120 seconds, which the two
        // clock steps below reach from either side.
        f.store()->setOidcTokens(QStringLiteral("access"), f.clock->now().addSecs(180));
        QVERIFY(app.refreshScheduled());
        // Nothing happens before its time ...
        f.clock->advance(119s);
        QVERIFY(app.refreshScheduled());
        // ... then the renewal runs; with no refresh token it cannot renew and says so in the log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Proactive token refresh failed: ")));
        // 119 + 1 reaches the 120 seconds exactly. The expected warning has to be registered
        // before this step, and QtTest fails the test if it never comes.
        f.clock->advance(1s);
        QVERIFY(!app.refreshScheduled());
        QTRY_VERIFY(!app.refreshScheduled());

        // A new expiry replaces the pending renewal; clearing the tokens cancels it.
        f.store()->setOidcTokens(QStringLiteral("access"), f.clock->now().addSecs(30));
        QVERIFY(app.refreshScheduled());
        f.store()->clearOidcTokens();
        QVERIFY(!app.refreshScheduled());
        // With 30 seconds left the renewal was due after the 5-second minimum, so an hour goes
        // well past the time at which a surviving timer would have fired.
        f.clock->advance(1h);
    }

    void overlaysTakeAllInput_data()
    {
        QTest::addColumn<bool>("recovering");
        QTest::newRow("login recovery") << true;
        QTest::newRow("update required") << false;
    }
    // Both overlays are held to the same contract; the rows differ only in how the overlay is
    // raised and how it goes away again.
    void overlaysTakeAllInput()
    {
        QFETCH(bool, recovering);
        Fixture f;
        OrvaneApp app(*f.registry);
        app.resize(800, 600);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // The recovery overlay follows a provider flag, the update overlay a served configuration
        // whose minimum version the running one is expected not to reach.
        if (recovering)
            f.registry->set(loginRecoveringProvider, true);
        else
            f.serveConfig(sq("{'version':{'minimum':'2.0'}}"));
        FullWindowOverlay *overlay = recovering ? app.loginRecoveryOverlay() : app.updateRequiredOverlay();
        QTRY_VERIFY(overlay->isVisible());
        // The overlay has to span the whole window, since a strip left free would leave part of
        // the home screen exposed.
        QCOMPARE(overlay->geometry(), app.rect());
        QCoreApplication::processEvents();
        // QPixmap::save() does not create directories, so the path is made first. The data tag in
        // the file name keeps the two rows from overwriting each other's picture.
        QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
        QVERIFY(app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/") +
                                QLatin1String(QTest::currentDataTag()) + QStringLiteral(".png")));

        // Neither a click on the menu button nor the search shortcut reaches the home screen below.
        HomeScreen *home = app.homeScreen();
        auto *menu = home->findChild<QWidget *>(QStringLiteral("drawerButton"));
        // QtTest hands the click straight to this widget without looking at what lies above it.
        // Being covered is therefore not enough to pass: the home screen must be disabled too.
        QTest::mouseClick(menu, Qt::LeftButton);
        QVERIFY(!home->drawer()->isOpen());
        QTest::keyClick(&app, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(!home->searchMode());
        // isEnabledTo(&app) leaves the window's own state out, so it tells whether the home
        // screen, or a parent between it and the app, was disabled. The first operand also accepts
        // a disabled window.
        QVERIFY(!home->isEnabled() || !home->isEnabledTo(&app));

        if (recovering) {
            // A provider change reaches the overlay within the call, so the next line checks
            // without waiting. The other branch goes through an HTTP request and has to poll.
            f.registry->set(loginRecoveringProvider, false);
            QVERIFY(!overlay->isVisible());
        } else {
            // "Check again" fetches a configuration that no longer requires the update.
            f.peer.route("GET", QStringLiteral("/api/config"), ScriptedReply::json(200, "{}"));
            QAbstractButton *check = buttonIn(overlay, QStringLiteral("Check again"));
            QVERIFY(check);
            QTest::mouseClick(check, Qt::LeftButton);
            QTRY_VERIFY(!overlay->isVisible());
        }
        QVERIFY(home->isEnabledTo(&app));
        // The same click that did nothing above now opens the drawer, which shows that it was
        // aimed at the right widget all along.
        QTest::mouseClick(menu, Qt::LeftButton);
        QVERIFY(home->drawer()->isOpen());
    }

    void updateNudgeAppearsOncePerRecommendedVersion()
    {
        // The Fixture outlives the first shell, so what that run remembered about version 1.5 is
        // still there for the second.
        Fixture f;
        {
            // The inner scope destroys this shell before f.start() sets up the next run.
            OrvaneApp app(*f.registry);
            f.serveConfig(sq("{'version':{'recommended':'1.5','storeUrl':{'linux':'https://example.org/get'}}}"));
            QTRY_VERIFY(app.messenger()->currentSnackBar());
            QVERIFY(snackText(app).startsWith(QStringLiteral("A new version of Mirelune is available. Download the "
                                                             "latest Mirelune from ")));
            // With a store page it stays until dismissed or used.
            f.clock->advance(1min);
            QVERIFY(app.messenger()->currentSnackBar());
            QAbstractButton *update = buttonIn(app.messenger()->currentSnackBar(), QStringLiteral("Update"));
            QVERIFY(update);
            QTest::mouseClick(update, Qt::LeftButton);
            QCOMPARE(f.browser->openedUrls(), QList<QUrl>{QUrl(QStringLiteral("https://example.org/get"))});
            // Using the button closes the bar as well; after the minute above, no timer would have
            // done it.
            QVERIFY(!app.messenger()->currentSnackBar());
        }
        // The next run with the same recommendation stays quiet; a newer one nudges again.
        f.start();
        OrvaneApp again(*f.registry);
        f.serveConfig(sq("{'version':{'recommended':'1.5','message':'Fresh'}}"));
        // The message "Fresh" marks the moment the new configuration has been applied. Without
        // this wait the check for no snack bar could pass before there was anything to react to.
        QTRY_COMPARE(f.registry->read(remoteConfigProvider).version.message,
                     std::optional<QString>(QStringLiteral("Fresh")));
        QVERIFY(!again.messenger()->currentSnackBar());
        f.serveConfig(sq("{'version':{'recommended':'1.6','message':'Newer','storeUrl':{'linux':''}}}"));
        QTRY_COMPARE(snackText(again), QStringLiteral("Newer"));
        // Without a store page it is an ordinary snack bar of 8 seconds.
        f.clock->advance(7900ms);
        QVERIFY(again.messenger()->currentSnackBar());
        f.clock->advance(100ms);
        QVERIFY(!again.messenger()->currentSnackBar());
    }

    void expiredSessionBanner()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        app.resize(800, 500);
        // Set directly on the provider, and the banner is expected at once, without a turn of the
        // event loop.
        f.registry->set(sessionExpiredProvider, true);
        NeuBanner *banner = app.messenger()->currentBanner();
        QVERIFY(banner);
        // Shown together with the banner, so that the picture holds both and the checks below
        // prove the snack bar did not displace the banner.
        app.messenger()->showSnackBar(QStringLiteral("Login failed: Exception: A login is already in progress"));
        QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
        QVERIFY(app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/banner-and-snack.png")));
        QCOMPARE(banner->message(), QStringLiteral("Your session expired. Please sign in again."));
        QVERIFY(buttonIn(banner, QStringLiteral("Sign in")));
        QTest::mouseClick(buttonIn(banner, QStringLiteral("Dismiss")), Qt::LeftButton);
        QVERIFY(!app.messenger()->currentBanner());

        // A new expiry shows it again; the session coming back removes it.
        f.registry->set(sessionExpiredProvider, false);
        f.registry->set(sessionExpiredProvider, true);
        QVERIFY(app.messenger()->currentBanner());
        f.registry->set(sessionExpiredProvider, false);
        QVERIFY(!app.messenger()->currentBanner());

        // "Sign in" hides the banner and opens the identity provider in the browser.
        f.registry->set(sessionExpiredProvider, true);
        QTest::mouseClick(buttonIn(app.messenger()->currentBanner(), QStringLiteral("Sign in")), Qt::LeftButton);
        QVERIFY(!app.messenger()->currentBanner());
        QTRY_COMPARE(f.browser->openedUrls().size(), 1);
        // Only the end of the path is compared, which leaves the server and the query of the
        // authorisation request out of the check.
        QVERIFY(f.browser->openedUrls().at(0).path().endsWith(QStringLiteral("/oauth/v2/authorize")));
    }

    void playerNoticesBecomeSnackBarsAndAreCleared()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        // The player may come into being some turns of the event loop after the shell, so the test
        // waits for it before it plays anything.
        QTRY_VERIFY(f.registry->exists(audioPlayerProvider));
        RadioStation station;
        station.stationuuid = QStringLiteral("s1");
        station.name = QStringLiteral("Jazz FM");
        station.url = QStringLiteral("http://127.0.0.1:9/stream");
        f.registry->owner(audioPlayerProvider)->play(station);
        QTRY_VERIFY(f.engine && f.engine->hasPendingLoad());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
        // Rejects the pending load with an exception, as a refused connection would. The pattern
        // "." registered above accepts any non-empty warning.
        f.engine->failLoad(std::make_exception_ptr(AppError(QStringLiteral("refused"))));
        QTRY_VERIFY(snackText(app).contains(QStringLiteral("Jazz FM")));
        // The shell empties the notice once it has shown it, so one failure gives one snack bar
        // and a later failure is a change again.
        QTRY_VERIFY(!f.registry->read(audioPlayerProvider).errorNotice);
        // The default snack bar goes after 4 seconds.
        f.clock->advance(4s);
        QVERIFY(!app.messenger()->currentSnackBar());
    }

    void comingBackToTheForegroundRefreshesAStaleConfiguration()
    {
        Fixture f;
        int fetches = 0;
        // Registered before the shell is built, so that the counter sees its very first request.
        f.peer.route("GET", QStringLiteral("/api/config"), [&fetches](const RecordedRequest &) {
            ++fetches;
            return ScriptedReply::json(200, "{}");
        });
        OrvaneApp app(*f.registry);
        app.didChangeAppLifecycleState(Qt::ApplicationInactive);
        app.didChangeAppLifecycleState(Qt::ApplicationHidden);
        QCoreApplication::processEvents();
        // Neither building the shell nor leaving the foreground asks for the configuration; only
        // the return to the active state below does.
        QCOMPARE(fetches, 0);
        // No configuration has been fetched so far, which counts as stale.
        app.didChangeAppLifecycleState(Qt::ApplicationActive);
        QTRY_COMPARE(fetches, 1);
    }

    void signsInAutomaticallyOnceFromTheStoredRefreshToken()
    {
        Fixture f;
        int tokenRequests = 0;
        f.peer.route("POST", QStringLiteral("/oauth/v2/token"), [&tokenRequests](const RecordedRequest &) {
            ++tokenRequests;
            return ScriptedReply::json(200, R"({"access_token":"fresh","refresh_token":"r2","expires_in":600})");
        });
        // The second request of the sign-in; the user name checked below comes from this reply,
        // not from the token reply.
        f.peer.route("POST", QStringLiteral("/api/register-oidc"),
                     ScriptedReply::json(200, R"({"user_id":"u1","username":"ada"})"));
        // Has to be planted before f.hydrate(), and the shell built in between, so that the shell
        // sees the store change from empty to loaded.
        f.secure->entries()[QStringLiteral("quillet-refresh-token")] =
            QStringLiteral(R"({"refreshToken":"r1","storedAt":1})");
        OrvaneApp app(*f.registry);
        // Every change of the store schedules the attempt again; only one runs.
        f.hydrate();
        // Two harmless changes, made while the sign-in is still on its way, give the shell two
        // more occasions to start a second one.
        f.store()->setThemeMode(ThemeMode::dark);
        f.store()->setThemeMode(ThemeMode::light);
        QTRY_VERIFY(f.store()->isOidcAuthenticated());
        QCOMPARE(f.registry->read(storeProvider).accessToken, std::optional<QString>(QStringLiteral("fresh")));
        QTRY_COMPARE(f.registry->read(storeProvider).user.username, std::optional<QString>(QStringLiteral("ada")));
        // Counted only after the user name has arrived, when both requests of the sign-in are
        // through.
        QCOMPARE(tokenRequests, 1);
        // The new expiry schedules the renewal a minute ahead of it.
        QVERIFY(app.refreshScheduled());
    }

    void noAutomaticSignInAfterSigningOut()
    {
        Fixture f;
        int tokenRequests = 0;
        // The reply does not matter, as the counter goes up for any attempt. An error merely keeps
        // such an attempt from signing in.
        f.peer.route("POST", QStringLiteral("/oauth/v2/token"), [&tokenRequests](const RecordedRequest &) {
            ++tokenRequests;
            return ScriptedReply::json(500, "{}");
        });
        f.secure->entries()[QStringLiteral("quillet-refresh-token")] =
            QStringLiteral(R"({"refreshToken":"r1","storedAt":1})");
        f.hydrate();
        // Signed out before the shell exists, so the shell meets this state from its first look at
        // the store, with a refresh token planted above.
        f.store()->setSignedOut();
        OrvaneApp app(*f.registry);
        app.didChangeAppLifecycleState(Qt::ApplicationActive);
        // The foreground's configuration fetch is the barrier: an attempt would have been sent before it.
        QVERIFY(f.peer.waitForRequests(2));
        QCoreApplication::processEvents();
        QCOMPARE(tokenRequests, 0);
        QVERIFY(!f.store()->isOidcAuthenticated());
    }

    void routesByName()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        Navigator *nav = app.navigator();
        QCOMPARE(nav->depth(), 1);
        // A refused name gives null and pushes nothing, so the depth stays at 1 with the home
        // screen alone.
        QVERIFY(!nav->pushNamed(QStringLiteral("/no-such-screen")));
        QVERIFY(!nav->pushNamed(QStringLiteral("/admin")));
        QCOMPARE(nav->depth(), 1);
        // Walks the route table itself, so a route added there is covered without touching this
        // test. Each page is popped before the next, which must bring the home screen back on top.
        for (const QString &name : routeNames()) {
            QWidget *page = nav->pushNamed(name);
            QVERIFY2(page, qPrintable(name));
            QCOMPARE(nav->top(), page);
            nav->pop();
            QCOMPARE(nav->top(), app.homeScreen());
        }
    }

    void openStreamPlaysAPastedAddressByKeyboard()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        app.resize(900, 700);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
        // Text on the clipboard that is no address is not offered.
        QGuiApplication::clipboard()->setText(QStringLiteral("some words"));
        QTest::keyClick(&app, Qt::Key_L, Qt::ControlModifier);
        // A QPointer turns null when the dialog is deleted, which is how the test sees that it has
        // closed.
        QPointer<OpenStreamDialog> dialog = app.findChild<OpenStreamDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("openStreamAddress"));
        auto *play = dialog->findChild<QPushButton *>(QStringLiteral("openStreamPlay"));
        QVERIFY(field && play);
        QCOMPARE(field->text(), QString());
        QVERIFY(!play->isEnabled());
        // Typed key by key, as a user would, so the button's state follows the field's own change
        // signals. A complete address with an unsupported scheme must keep it disabled.
        QTest::keyClicks(field, QStringLiteral("ftp://radio.example/live"));
        QVERIFY(!play->isEnabled());
        // keyClicks() adds to what is there, so the rejected address has to go first.
        field->clear();
        const QString address = f.peer.url(QStringLiteral("/live")).toString();
        QTest::keyClicks(field, address);
        QVERIFY(play->isEnabled());
        QVERIFY(dialog->grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/openstream-light.png")));
        // Return in the field has to do what the play button does, with no mouse involved.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!dialog);
        QTRY_VERIFY(f.engine && !f.engine->urls.isEmpty());
        QCOMPARE(f.engine->urls.last(), QUrl(address));
        // No catalogue id: named by its server.
        QCOMPARE(f.registry->read(audioPlayerProvider).station->name, QStringLiteral("127.0.0.1"));
        QCOMPARE(f.registry->read(audioPlayerProvider).station->stationuuid, QString());

        // An address on the clipboard is offered; Esc leaves without playing anything.
        f.store()->setThemeMode(ThemeMode::dark);
        // The theme arrives in the palette some time after the store has changed; without the wait
        // the second picture could still be a light one.
        QTRY_COMPARE(NeuColors::of(&app).paper, NeuColors::of(NeuTokens::builtIn(), Brightness::dark).paper);
        QGuiApplication::clipboard()->setText(QStringLiteral("https://radio.example/stream.pls"));
        // A window's shortcuts work only while it is active, and a dialog has just closed above
        // it.
        app.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        QTest::keyClick(&app, Qt::Key_L, Qt::ControlModifier);
        // The first dialog is known to be deleted by now, so this finds the new one.
        dialog = app.findChild<OpenStreamDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->address(), QStringLiteral("https://radio.example/stream.pls"));
        QVERIFY(dialog->grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/openstream-dark.png")));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!dialog);
        // Still the single load of the first dialog, so neither offering the address nor leaving
        // with Esc played it.
        QCOMPARE(f.engine->urls.size(), 1);
    }

    void openingAPlaylistPlaysItsFirstEntryAndSkipsThroughTheRest()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        QTemporaryDir dir;
        QFile pls(dir.filePath(QStringLiteral("radio.pls")));
        QVERIFY(pls.open(QIODevice::WriteOnly));
        // Only the first entry has a title. The second is there to show the fallback to the
        // server's name, 127.0.0.1.
        pls.write("[playlist]\nFile1=" + f.peer.url(QStringLiteral("/one")).toEncoded() +
                  "\nTitle1=Night Owls\nFile2=" + f.peer.url(QStringLiteral("/two")).toEncoded() +
                  "\nNumberOfEntries=2\n");
        // Closing flushes the file, so openStream() reads all of it.
        pls.close();
        app.openStream(QUrl::fromLocalFile(pls.fileName()).toString());
        QTRY_VERIFY(f.engine && !f.engine->urls.isEmpty());
        QCOMPARE(f.engine->urls.last(), f.peer.url(QStringLiteral("/one")));
        QCOMPARE(f.registry->read(audioPlayerProvider).station->name, QStringLiteral("Night Owls"));
        // Both entries of the playlist are in the skip list, the playing one included, in the
        // order of the file.
        const QList<RadioStation> skipList = f.registry->owner(audioPlayerProvider)->stationSkipList();
        QCOMPARE(skipList.size(), 2);
        QCOMPARE(skipList.at(1).name, QStringLiteral("127.0.0.1"));
        // The first load is finished before skipping, so the skip starts from a station that has
        // loaded.
        f.engine->completeLoad();
        f.registry->owner(audioPlayerProvider)->skipToNext();
        QTRY_COMPARE(f.engine->urls.last(), f.peer.url(QStringLiteral("/two")));

        // What cannot be opened is said, and what plays goes on.
        const int opened = int(f.engine->urls.size());
        app.openStream(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.m3u"))).toString());
        QTRY_VERIFY(snackText(app).contains(QStringLiteral("missing.m3u")));
        // Checked after the message has appeared, when the attempt is known to be over.
        QCOMPARE(f.engine->urls.size(), opened);
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
