/*
 * Runs the home screen inside the whole app window and checks its tabs, search, add button,
 * drawer, login and logout, and its use by keyboard alone. Each test builds a Fixture and then an
 * OrvaneApp on the fixture's registry, so nothing carries over between tests. Input goes in as
 * served configuration, scripted replies, sign-ins and real key or mouse events, and the result is
 * read from the widgets and the registry. The search delay runs on the fixture's clock, which
 * moves only when a test advances it. Effects that need the event loop are awaited with the QTRY
 * macros.
 */
#include "app/shellfixture.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neusnackbar.h"
#include "components/neutabbar.h"
#include "providers/radioproviders.h"
#include "quillet/components/appdrawer.h"
#include "screens/homescreen.h"
#include "screens/stationdetailheader.h"
#include "screens/stationdetailscreen.h"
#include "support/awaittask.h"
#include "theme/neutheme.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

// Reads the selected tab's key by its index, so tests compare keys and not translated labels. With
// no selection, or an index beyond the list, the result is an empty string.
QString currentTab(HomeScreen *home)
{
    const int i = home->tabBar()->currentIndex();
    return i >= 0 ? home->tabs().value(i) : QString();
}

// Builds a configuration with the tab list and the recordings flag. The separator closes one
// quoted name and opens the next, so browse and myStations become 'browse','myStations'. An empty
// list would give one empty name, not an empty array.
QByteArray configWith(const QStringList &homeTabs, bool recordings)
{
    return sq("{'nav':{'homeTabs':['") + homeTabs.join(QStringLiteral("','")).toUtf8() +
           sq("']},'flags':{'recordings':") + (recordings ? "true" : "false") + "}}";
}

// Renders the widget into an image at any pixel ratio, whatever the screen has. The image has size
// times ratio pixels, while painting stays in the widget's own units: a window of 1000 by 680 at
// 1.5 gives 1500 by 1020 pixels.
void saveShot(QWidget *widget, const QString &name, qreal ratio = 1.0)
{
    QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined pixels, so it is cleared before anything is painted.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&image);
        widget->render(&painter);
    }
    QVERIFY(image.save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/") + name));
}

} // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the flag and the selected index before, then the flag, tabs and selected tab
    // expected after. The configured list names all three tabs throughout, so only the flag adds
    // or removes recordings.
    void tabsFollowTheConfigurationAndKeepTheSelection_data()
    {
        QTest::addColumn<bool>("recordingsBefore");
        QTest::addColumn<int>("selectBefore");
        QTest::addColumn<bool>("recordingsAfter");
        QTest::addColumn<QStringList>("tabsAfter");
        QTest::addColumn<QString>("selectedAfter");
        const QStringList all{u"browse"_qs, u"myStations"_qs, u"recordings"_qs};
        const QStringList two{u"browse"_qs, u"myStations"_qs};
        QTest::newRow("flag on keeps the second tab") << false << 1 << true << all << u"myStations"_qs;
        // Index 2 no longer exists once two tabs are left, so the selection falls to the last one,
        // index 1.
        QTest::newRow("flag off from the third selects the last") << true << 2 << false << two << u"myStations"_qs;
        QTest::newRow("flag off from the first keeps it") << true << 0 << false << two << u"browse"_qs;
    }
    void tabsFollowTheConfigurationAndKeepTheSelection()
    {
        QFETCH(bool, recordingsBefore);
        QFETCH(int, selectBefore);
        QFETCH(bool, recordingsAfter);
        QFETCH(QStringList, tabsAfter);
        QFETCH(QString, selectedAfter);
        const QStringList all{u"browse"_qs, u"myStations"_qs, u"recordings"_qs};
        Fixture f;
        OrvaneApp app(*f.registry);
        HomeScreen *home = app.homeScreen();
        QCOMPARE(home->tabs(), all); // the built-in configuration
        // The starting configuration is served and awaited first, so the selection is made on the
        // tabs that the second configuration then changes.
        f.serveConfig(configWith(all, recordingsBefore));
        QTRY_COMPARE(home->tabs().size(), recordingsBefore ? 3 : 2);
        home->tabBar()->setCurrentIndex(selectBefore);
        f.serveConfig(configWith(all, recordingsAfter));
        QTRY_COMPARE(home->tabs(), tabsAfter);
        QCOMPARE(home->tabBar()->count(), tabsAfter.size());
        QCOMPARE(currentTab(home), selectedAfter);
        // The tab bar's own text is compared too, which catches a bar whose labels no longer match
        // the list of tabs.
        QCOMPARE(home->tabBar()->tabText(home->tabBar()->currentIndex()), HomeScreen::tabLabel(selectedAfter));
    }

    // The first sign-in of a run moves from browse to My Stations. Later ones must not take the
    // user away from the tab they chose.
    void signingInMovesToMyStationsOnce()
    {
        Fixture f;
        f.hydrate();
        OrvaneApp app(*f.registry);
        HomeScreen *home = app.homeScreen();
        QCOMPARE(currentTab(home), u"browse"_qs);
        f.signIn();
        QTRY_COMPARE(currentTab(home), u"myStations"_qs);

        // Back on the first tab, signing out and in again in the same run leaves it there.
        home->tabBar()->setCurrentIndex(0);
        f.store()->clearOidcTokens();
        f.signIn();
        // A jump would be posted for after this turn.
        QCoreApplication::processEvents();
        // Nothing is expected to happen here, so there is no condition to wait for. The posted
        // events are processed once and the tab is compared after that.
        QCOMPARE(currentTab(home), u"browse"_qs);
    }

    void noJumpWhenMyStationsIsTheFirstTabOrAnotherTabIsOpen()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        HomeScreen *home = app.homeScreen();
        // Recordings is open, neither the first tab nor My Stations, so signing in has to leave it
        // alone.
        home->tabBar()->setCurrentIndex(2);
        f.signIn();
        QCoreApplication::processEvents();
        QCOMPARE(currentTab(home), u"recordings"_qs);
    }

    // Each key restarts a delay of 180 ms on the test clock, and only a full pause publishes the
    // query. Keys 100 ms apart therefore publish nothing.
    void searchWaitsForAPauseInTyping()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        HomeScreen *home = app.homeScreen();
        QStringList queries;
        // Records each change of the query. The list is declared before the watcher, so it
        // outlives the callback that refers to it.
        RegistryWatcher watcher(*f.registry, nullptr);
        watcher.listen(searchQueryProvider, [&queries](const QString &, const QString &next) { queries << next; });

        // Ctrl+F reaches the window and not the field, and must open search, focus the field and
        // hide the tabs.
        QTest::keyClick(&app, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(home->searchMode());
        QVERIFY(home->searchField()->hasFocus());
        QVERIFY(!home->tabBar()->isVisible());
        for (const char *key : {"j", "a", "z", "z", " "}) {
            QTest::keyClicks(home->searchField(), QString::fromLatin1(key));
            f.clock->advance(100ms);
        }
        QVERIFY(queries.isEmpty());
        // The loop already let 100 ms pass after the last key. With 79 ms more it is 179 ms and
        // still quiet, and the next millisecond completes the 180.
        f.clock->advance(79ms);
        QVERIFY(queries.isEmpty());
        f.clock->advance(1ms);
        // The typed text ends in a space, but the published query does not.
        QCOMPARE(queries, QStringList{u"jazz"_qs});

        // Closing search clears the field and the query at once.
        QTest::keyClicks(home->searchField(), u"x"_qs);
        QTest::keyClick(home->searchField(), Qt::Key_Escape);
        QVERIFY(!home->searchMode());
        QVERIFY(home->searchField()->text().isEmpty());
        // The text with the added x is never published, as Escape comes before its pause is over.
        // Only the empty query follows.
        QCOMPARE(queries, (QStringList{u"jazz"_qs, QString()}));
        // A second is far longer than the delay, so a leftover timer would show up as a third
        // entry.
        f.clock->advance(1s);
        QCOMPARE(queries.size(), 2);
        QVERIFY(home->tabBar()->isVisible());
    }

    // The button needs three things at once: the My Stations tab, search closed and an action to
    // run. Each is taken away in turn while the others hold.
    void addButtonOnlyOnMyStationsOutsideSearch()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        app.resize(900, 700);
        app.show();
        HomeScreen *home = app.homeScreen();
        int opened = 0;
        home->tabBar()->setCurrentIndex(1);
        // The shell leads it to the add screen; without somewhere to go it is not shown.
        QVERIFY(home->addButton()->isVisible());
        home->setNewStationAction({});
        QVERIFY(!home->addButton()->isVisible());
        home->setNewStationAction([&opened]() { ++opened; });
        QVERIFY(home->addButton()->isVisible());
        // Lower right corner.
        const QRect r = home->addButton()->geometry();
        // Both far edges must lie within 60 pixels of the home screen's own: at a width of 900 the
        // right edge has to be beyond 840.
        QVERIFY(r.right() > home->width() - 60 && r.bottom() > home->height() - 60);
        QTest::mouseClick(home->addButton(), Qt::LeftButton);
        QCOMPARE(opened, 1);
        home->setSearchMode(true);
        QVERIFY(!home->addButton()->isVisible());
        // Search is closed again before the tab changes, so the tab alone accounts for the hidden
        // button.
        home->setSearchMode(false);
        home->tabBar()->setCurrentIndex(0);
        QVERIFY(!home->addButton()->isVisible());
    }

    void drawerEntriesFollowConfigurationAndSession()
    {
        Fixture f;
        f.hydrate();
        OrvaneApp app(*f.registry);
        app.resize(900, 700);
        app.show();
        HomeScreen *home = app.homeScreen();
        home->openDrawer();
        AppDrawer *drawer = home->drawer();
        QVERIFY(drawer->isOpen());
        // Radio and Login are expected in any case. The entries between them are expected only if
        // the navigator knows their route, so the test follows the routes that are registered.
        QStringList expected{u"Radio"_qs};
        if (app.navigator()->hasRoute(u"/podcasts"_qs))
            expected << u"Podcasts"_qs;
        if (app.navigator()->hasRoute(u"/settings"_qs))
            expected << u"Settings"_qs;
        if (app.navigator()->hasRoute(u"/about"_qs))
            expected << u"About"_qs;
        QCOMPARE(drawer->entryTexts(), expected + QStringList{u"Login"_qs});
        QVERIFY(drawer->entry(u"Radio"_qs)->isChecked());

        // A drawer list without "settings" hides it; signing in swaps Login for Logout and shows the name.
        f.serveConfig(sq("{'nav':{'drawer':['radio','about']}}"));
        // Waits for the new drawer list before signing in, so the checks below see both changes
        // together. The drawer stays open and has to update in place.
        QTRY_COMPARE(f.registry->read(navConfigProvider).drawer, (QStringList{u"radio"_qs, u"about"_qs}));
        f.signIn(u"grace"_qs);
        QTRY_VERIFY(drawer->entryTexts().contains(u"Logout"_qs));
        QVERIFY(!drawer->entryTexts().contains(u"Settings"_qs));
        QVERIFY(!drawer->entryTexts().contains(u"Login"_qs));
        auto *name = drawer->findChild<QLabel *>(u"drawerUsername"_qs);
        QCOMPARE(name->text(), u"grace"_qs);

        // Esc closes it and gives the focus back to the menu button.
        QTest::keyClick(drawer->entry(u"Radio"_qs), Qt::Key_Escape);
        QVERIFY(!drawer->isOpen());
    }

    // Rejecting the dialog keeps the token, and only the confirm button signs out. Signing in
    // comes before the app is built, so the drawer offers Logout from the start.
    void logoutAsksFirst()
    {
        Fixture f;
        f.hydrate();
        f.signIn();
        OrvaneApp app(*f.registry);
        app.show();
        HomeScreen *home = app.homeScreen();
        home->openDrawer();
        QTest::mouseClick(home->drawer()->entry(u"Logout"_qs), Qt::LeftButton);
        auto *dialog = app.findChild<QDialog *>(u"logoutDialog"_qs);
        QVERIFY(dialog && dialog->isVisible());
        dialog->reject();
        QVERIFY(f.registry->read(storeProvider).accessToken);

        QTest::mouseClick(home->drawer()->entry(u"Logout"_qs), Qt::LeftButton);
        QTRY_VERIFY(app.findChild<QDialog *>(u"logoutDialog"_qs));
        dialog = app.findChild<QDialog *>(u"logoutDialog"_qs);
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"confirmLogout"_qs), Qt::LeftButton);
        // The token goes only after some turns of the event loop, so it is awaited. The signed-out
        // mark and the closed drawer are then expected to be in place already.
        QTRY_VERIFY(!f.registry->read(storeProvider).accessToken);
        QVERIFY(f.registry->read(storeProvider).signedOut);
        QVERIFY(!home->drawer()->isOpen());
    }

    void loginWhileASignInRunsReportsTheRefusal()
    {
        Fixture f;
        f.hydrate();
        OrvaneApp app(*f.registry);
        app.show();
        // A sign-in already waits for the browser.
        f.registry->read(oidcLoginProvider)->loginOidc();
        QTRY_VERIFY(f.registry->read(oidcLoginProvider)->loginInProgress());
        HomeScreen *home = app.homeScreen();
        home->openDrawer();
        QTest::mouseClick(home->drawer()->entry(u"Login"_qs), Qt::LeftButton);
        // The condition is evaluated again and again while no snack bar exists yet, so a missing
        // one has to read as an empty message.
        QTRY_COMPARE(app.messenger()->currentSnackBar() ? app.messenger()->currentSnackBar()->message() : QString(),
                     u"Login failed: Exception: A login is already in progress"_qs);
        // The refused attempt must not leave its waiting dialog open.
        QTRY_VERIFY(!app.findChild<QDialog *>(u"loginWaitingDialog"_qs));
    }

    // The provider's page never loads; the user gives up and tries again.
    void cancelEndsTheSignInAndANewOneStartsAtOnce()
    {
        Fixture f;
        f.hydrate();
        OrvaneApp app(*f.registry);
        app.show();
        HomeScreen *home = app.homeScreen();
        home->openDrawer();
        QTest::mouseClick(home->drawer()->entry(u"Login"_qs), Qt::LeftButton);
        // Held in a QPointer, as the dialog is deleted after the cancel and the test waits for
        // that.
        QPointer<QDialog> dialog = app.findChild<QDialog *>(u"loginWaitingDialog"_qs);
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(f.registry->read(oidcLoginProvider)->loginInProgress());
        QTRY_COMPARE(f.browser->openedUrls().size(), 1);
        // Taken from the first opened address while the sign-in still runs, to be called after the
        // cancel.
        const QUrl redirectUri = FakeBrowser::redirectUriOf(f.browser->openedUrls().at(0));

        QTest::mouseClick(dialog->findChild<QPushButton *>(u"loginCancel"_qs), Qt::LeftButton);
        // Checked without waiting: the click itself has to end the sign-in, or a new one would be
        // refused.
        QVERIFY(!f.registry->read(oidcLoginProvider)->loginInProgress());
        QTRY_VERIFY(!dialog);
        // Nobody listens for the redirect any more.
        QCOMPARE(awaitTask(f.browser->get(redirectUri)).status, 0);

        home->openDrawer();
        QTest::mouseClick(home->drawer()->entry(u"Login"_qs), Qt::LeftButton);
        QPointer<QDialog> again = app.findChild<QDialog *>(u"loginWaitingDialog"_qs);
        QVERIFY(again && again->isVisible());
        // The opened addresses add up over the test, so the second sign-in makes it two.
        QTRY_COMPARE(f.browser->openedUrls().size(), 2);
        QVERIFY(f.registry->read(oidcLoginProvider)->loginInProgress());
        // Cancelling is no failure to report.
        QVERIFY(!app.messenger()->currentSnackBar());
    }

    void keyboardAlone()
    {
        Fixture f;
        // Two stations are the least that lets the arrow key move and gives skipping somewhere to
        // go. The reply is scripted before the app is built, so it is ready for the first request.
        f.peer.route("GET", u"/api/radio/stations/topvote/50"_qs,
                     ScriptedReply::json(200, sq("[{'stationuuid':'a','name':'Alpha','url':'http://127.0.0.1:9/a'},"
                                                 "{'stationuuid':'b','name':'Beta','url':'http://127.0.0.1:9/b'}]")));
        OrvaneApp app(*f.registry);
        app.resize(900, 640);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // Focus widgets exist only in an active window, and the whole test reads the focus.
        QApplication::setActiveWindow(&app);
        auto *list = app.findChild<QAbstractItemView *>(u"topVotedStations"_qs);
        QTRY_VERIFY(list->isVisible());

        // Tab walks the page in reading order.
        auto *menu = app.findChild<QWidget *>(u"drawerButton"_qs);
        menu->setFocus(Qt::TabFocusReason);
        QStringList order;
        // Starts from the menu button and notes where each of five Tabs lands. Each key goes to
        // the widget that has the focus at that moment.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{u"searchToggle"_qs, u"openStreamButton"_qs, u"homeTabs"_qs, u"browseTabs"_qs,
                                     u"topVotedStations"_qs}));

        // Arrows and Enter open a station. Its page starts on the play button, which plays it with the list as what
        // skipping moves through; Esc leads back.
        QTest::keyClick(list, Qt::Key_Down);
        // Down has moved from Alpha to Beta, so Return opens station b.
        QTest::keyClick(list, Qt::Key_Return);
        auto *detail = qobject_cast<StationDetailScreen *>(app.navigator()->top());
        QVERIFY(detail);
        QCOMPARE(detail->station().stationuuid, u"b"_qs);
        // The page takes the focus a little later, and Space must not be sent before the play
        // button has it.
        QTRY_COMPARE(QApplication::focusWidget(), detail->header()->playButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // The engine may not exist before the first playback, so the pointer is tested before its
        // addresses.
        QTRY_VERIFY(f.engine && !f.engine->urls.isEmpty());
        QCOMPARE(f.engine->urls.constLast(), QUrl(u"http://127.0.0.1:9/b"_qs));
        QCOMPARE(f.registry->read(audioPlayerProvider).station->stationuuid, u"b"_qs);
        QVERIFY(f.registry->owner(audioPlayerProvider)->canSkip());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Depth 1 is the home screen alone.
        QTRY_COMPARE(app.navigator()->depth(), 1);

        // The drawer opens from the menu button, keeps Tab inside and closes on Esc.
        menu->setFocus(Qt::TabFocusReason);
        QTest::keyClick(menu, Qt::Key_Space);
        AppDrawer *drawer = app.homeScreen()->drawer();
        QVERIFY(drawer->isOpen());
        QCOMPARE(QApplication::focusWidget(), drawer->entry(u"Radio"_qs));
        // One Tab for each entry goes once round the drawer and ends on Radio again, where it
        // began. If Tab could leave the drawer, the focus would end elsewhere.
        for (int i = 0; i < drawer->entryTexts().size(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), drawer->entry(u"Radio"_qs));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!drawer->isOpen());
        QCOMPARE(QApplication::focusWidget(), menu);
    }

    void screenshots()
    {
        Fixture f;
        QByteArray stations = "[";
        const char *names[] = {"Radio Paradise",      "Jazz FM 24/7",      "BBC World Service",   "FIP",
                               "SomaFM Groove Salad", "KEXP 90.3 Seattle", "Radio Swiss Classic", "NTS Live 1"};
        const char *countries[] = {"United States", "France", "United Kingdom", "Switzerland"};
        const char *tags[] = {"eclectic,rock,indie", "jazz,smooth jazz", "news,talk,world"};
        // Builds the reply as text, with a comma before every station but the first. Countries
        // repeat after four and tags after three, so station 5 gets France and the news tags. The
        // votes fall from 1000 to 993.
        for (int i = 0; i < 8; ++i)
            stations += (i ? "," : "") + sq("{'stationuuid':'s") + QByteArray::number(i) + sq("','name':'") + names[i] +
                        sq("','country':'") + countries[i % 4] + sq("','tags':'") + tags[i % 3] + sq("','votes':") +
                        QByteArray::number(1000 - i) + "}";
        stations += "]";
        f.peer.route("GET", u"/api/radio/stations/topvote/50"_qs, ScriptedReply::json(200, stations));
        f.hydrate();
        OrvaneApp app(*f.registry);
        app.resize(1000, 680);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        auto *list = app.findChild<QAbstractItemView *>(u"topVotedStations"_qs);
        QVERIFY(list);
        // Waits for all eight rows, so the first picture does not show a list still loading.
        QTRY_VERIFY(list->isVisible() && list->model()->rowCount() == 8);
        saveShot(&app, u"home-light.png"_qs);
        saveShot(&app, u"home-light@1.5x.png"_qs, 1.5);
        saveShot(&app, u"home-light@2x.png"_qs, 2.0);
        app.homeScreen()->openDrawer();
        f.clock->advance(1s);
        QWidget *panel = app.homeScreen()->drawer()->findChild<QWidget *>(u"drawerPanel"_qs);
        // The panel's left edge at 0 means it has slid in fully.
        QTRY_COMPARE(panel->x(), 0);
        saveShot(&app, u"drawer-light.png"_qs);
        app.homeScreen()->drawer()->close();
        const QColor lightPaper = NeuColors::of(&app).paper;
        f.store()->setThemeMode(ThemeMode::dark);
        const QColor darkPaper = NeuColors::of(NeuTokens::builtIn(), Brightness::dark).paper;
        // If both themes had the same paper colour, the wait below would pass before the theme had
        // changed.
        QVERIFY(lightPaper != darkPaper);
        QTRY_COMPARE(NeuColors::of(&app).paper, darkPaper);
        saveShot(&app, u"home-dark.png"_qs);
        app.homeScreen()->openDrawer();
        QTRY_COMPARE(panel->x(), 0);
        saveShot(&app, u"drawer-dark.png"_qs);
        app.homeScreen()->drawer()->close();

        // Search mode with results.
        f.peer.route("GET", u"/api/radio/stations/search"_qs, ScriptedReply::json(200, stations));
        app.homeScreen()->setSearchMode(true);
        QTest::keyClicks(app.homeScreen()->searchField(), u"radio"_qs);
        // Advances by exactly the debounce time, which is enough to send the query.
        f.clock->advance(HomeScreen::kSearchDebounce);
        auto *results = app.findChild<QAbstractItemView *>(u"searchResultsList"_qs);
        QVERIFY(results);
        QTRY_VERIFY(results->isVisible() && results->model()->rowCount() >= 8);
        saveShot(&app, u"search-dark.png"_qs);
        // The results stay open while the theme goes back to light, so both search pictures show
        // the same list.
        f.store()->setThemeMode(ThemeMode::light);
        QTRY_COMPARE(NeuColors::of(&app).paper, NeuColors::of(NeuTokens::builtIn(), Brightness::light).paper);
        saveShot(&app, u"search-light.png"_qs);
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_homescreen.moc"
