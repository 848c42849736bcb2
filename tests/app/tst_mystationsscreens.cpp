// The personal stations tab and the add/edit screen against the scripted backend.
#include "app/shellfixture.h"
#include "components/listfilterfield.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neusnackbar.h"
#include "components/neutabbar.h"
#include "providers/mystationsproviders.h"
#include "screens/homescreen.h"
#include "screens/mystationsbody.h"
#include "screens/stationeditscreen.h"
#include "screens/streamchoicesheet.h"
#include "theme/neucolors.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUuid>

using namespace mirelune;
using namespace shelltest;

namespace {

// Drives the personal stations tab and its edit form in a real window while a scripted peer
// answers the HTTP requests, so that replies, failures and stalls can be chosen per test. A
// typical test builds a Rig, sets routes, clicks, waits for the result and then reads back the
// widgets or the request the peer recorded. A route has to be set before the action that sends its
// request, and setting the same method and path again replaces the earlier answer. The filter and
// the bitrate parser are static functions, checked from data tables without a window.
RadioStation own(const QString &id, const QString &name, const QString &tags = {})
{
    RadioStation s;
    s.stationuuid = id;
    s.name = name;
    s.url = QStringLiteral("http://radio.example/") + id;
    s.tags = tags;
    // Tests below lean on these fixed values: the filter table finds the station by "norw", and
    // the edit test expects version "3" to come back in the request.
    s.country = QStringLiteral("Norway");
    s.version = QStringLiteral("3");
    return s;
}

// Searches at any depth below the screen. The name must equal the object name the screen gives its
// field, leading underscore included; without a match the result is null.
QLineEdit *field(QWidget *screen, const char *name)
{
    return screen->findChild<QLineEdit *>(QString::fromLatin1(name));
}

// An empty result means that no snack bar is showing, which is how the discovery table states that
// nothing was reported.
QString snackText(OrvaneApp &app)
{
    NeuSnackBar *snack = app.messenger()->currentSnackBar();
    return snack ? snack->message() : QString();
}

// The window on the personal stations tab.
struct Rig {
    // The order of these two members matters: the app is built from the fixture's registry, so the
    // fixture must be constructed first and, as members die in reverse order, destroyed last.
    Fixture f;
    OrvaneApp app{*f.registry};

    explicit Rig(bool signedIn = true)
    {
        f.hydrate();
        if (signedIn)
            f.signIn();
        // Set before the window is shown, so the tab's first load finds an answer. Tests that need
        // other stations replace this route before they open the tab or press F5.
        f.peer.route("GET", QStringLiteral("/api/my-stations"), ScriptedReply::json(200, "[]"));
        app.resize(720, 800);
        app.show();
    }
    MyStationsBody *openTab()
    {
        HomeScreen *home = app.homeScreen();
        // Looked up by name, so the tests do not depend on where the tab stands in the bar.
        const int index = static_cast<int>(home->tabs().indexOf(QStringLiteral("myStations")));
        home->tabBar()->setCurrentIndex(index);
        MyStationsBody *body = home->findChild<MyStationsBody *>();
        return body;
    }
    // Selects the tab first, then presses the home screen's add button. The new screen is expected
    // on top as soon as the click returns; if something else is there, the cast gives null. The
    // pointer is good only while the screen stays open, since a successful save deletes it.
    StationEditScreen *openAdd()
    {
        openTab();
        QTest::mouseClick(app.homeScreen()->addButton(), Qt::LeftButton);
        return qobject_cast<StationEditScreen *>(app.navigator()->top());
    }
};

} // namespace

class TestMyStationsScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Saving an image does not create missing folders, so the one for the screenshots is made up
    // front; mkpath also succeeds when it already exists.
    void initTestCase() { QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app")); }

    void filterMatches_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("matches");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("tag in capitals") << u"jazz"_qs << true;
        QTest::newRow("filter in capitals") << u"JAZZ"_qs << true;
        QTest::newRow("country") << u"norw"_qs << true;
        QTest::newRow("stream url") << u"radio.example"_qs << true;
        // The filter is not trimmed: "night " matches because a blank follows "Night" in the name,
        // while "owls " fails because the name ends there and no blank comes after it.
        QTest::newRow("trailing blank where one follows") << u"night "_qs << true;
        QTest::newRow("trailing blank where none follows") << u"owls "_qs << false;
        QTest::newRow("nothing") << u"polka"_qs << false;
    }
    void filterMatches()
    {
        QFETCH(QString, filter);
        QFETCH(bool, matches);
        QCOMPARE(MyStationsBody::matches(own(u"1"_qs, u"Night Owls"_qs, u"JAZZ,Blues"_qs), filter), matches);
    }

    // Blanks round the number are dropped, but what remains must be a whole number: "128kbps"
    // gives 0 and not 128, and "12.5" gives 0 and not 12.
    void bitrateText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bitrate");
        QTest::newRow("digits") << u"128"_qs << 128;
        QTest::newRow("blanks round") << u"  96 "_qs << 96;
        QTest::newRow("unit after") << u"128kbps"_qs << 0;
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("decimal") << u"12.5"_qs << 0;
    }
    void bitrateText()
    {
        QFETCH(QString, text);
        QFETCH(int, bitrate);
        QCOMPARE(StationEditScreen::parseBitrate(text), bitrate);
    }

    void signedOutAsksToLogIn()
    {
        Rig rig(false);
        MyStationsBody *body = rig.openTab();
        QVERIFY(body);
        QTRY_COMPARE(body->messageText(), u"Log in to manage your custom stations."_qs);
        // The Rig has a route for the list even when signed out, so a request would have been
        // answered; the tab must not send one without a session.
        QVERIFY(rig.f.peer.requests().isEmpty());
    }

    void listFilterAndStates()
    {
        Rig rig;
        rig.f.peer.route("GET", u"/api/my-stations"_qs, ScriptedReply::json(200, "[]"));
        MyStationsBody *body = rig.openTab();
        QTRY_COMPARE(body->messageText(), u"No custom stations yet.\nTap + to add one."_qs);
        // With no stations there is nothing to filter, so the field stays hidden until the reload
        // below brings two.
        QVERIFY(!body->filterField()->isVisible());

        rig.f.peer.route("GET", u"/api/my-stations"_qs,
                         ScriptedReply::json(200, stationsJson({own(u"1"_qs, u"Night Owls"_qs, u"JAZZ"_qs),
                                                                own(u"2"_qs, u"Morning Show"_qs, u"talk"_qs)})));
        // F5 makes the tab fetch again, and the route replaced just above now answers with two
        // stations.
        QTest::keyClick(body, Qt::Key_F5);
        QTRY_COMPARE(body->shown().size(), 2);
        QVERIFY(body->filterField()->isVisible());
        QCOMPARE(body->list()->model()->rowCount(), 2);

        // The rows skip through what the filter leaves.
        QTest::keyClicks(body->filterField(), u"jazz"_qs);
        // Compared without waiting: the filter works on the stations already loaded and applies
        // while the keys are being typed.
        QCOMPARE(body->shown().size(), 1);
        QCOMPARE(body->shown().at(0).name, u"Night Owls"_qs);
        // The key is added to what is already typed, making "jazzx", which neither station
        // contains. The message differs from the one for an empty list.
        QTest::keyClicks(body->filterField(), u"x"_qs);
        QCOMPARE(body->messageText(), u"No matches"_qs);

        rig.f.peer.route("GET", u"/api/my-stations"_qs, ScriptedReply::json(500, "{}"));
        QTest::keyClick(body, Qt::Key_F5);
        QTRY_COMPARE(body->messageText(), u"Error: HTTP 500"_qs);
    }

    void addValidatesThenSaves()
    {
        Rig rig;
        rig.f.peer.route("GET", u"/api/my-stations"_qs, ScriptedReply::json(200, "[]"));
        StationEditScreen *screen = rig.openAdd();
        QVERIFY(screen);
        QCOMPARE(screen->saveButton()->text(), u"Add Station"_qs);
        QVERIFY(!screen->discoverButton()->isEnabled());

        // Nothing is checked until the button is pressed; then both required fields say so.
        QLabel *nameError = screen->findChild<QLabel *>(u"_nameCtlError"_qs);
        QVERIFY(!nameError->isVisible());
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QVERIFY(nameError->isVisible());
        QCOMPARE(nameError->text(), u"Required"_qs);
        QVERIFY(screen->findChild<QLabel *>(u"_urlCtlError"_qs)->isVisible());
        // The tab's own load may or may not have reached the peer by now, so one request is
        // allowed; a save sent despite the empty fields would make it two.
        QVERIFY(rig.f.peer.requests().size() <= 1);

        field(screen, "_nameCtl")->setText(u"  My Radio  "_qs);
        field(screen, "_urlCtl")->setText(u"http://stream.example/live"_qs);
        // Not a plain number, so it is expected to be sent as 0, as in the bitrate table, without
        // stopping the save.
        field(screen, "_bitrateCtl")->setText(u"128kbps"_qs);
        field(screen, "_countrycodeCtl")->setText(u"NOR"_qs);
        // The field keeps two characters, so "NOR" is already cut to "NO" when the text is set.
        QCOMPARE(field(screen, "_countrycodeCtl")->text(), u"NO"_qs);
        // The new station's id is random: every request without a route is answered alike.
        rig.f.peer.setFallback(ScriptedReply::json(200, "{}"));
        // The screen is deleted after a successful save. The guarded pointer turns null at that
        // moment, which a plain pointer would not show.
        QPointer<StationEditScreen> guard(screen);
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(guard.isNull());
        QByteArray sent;
        // The peer also records the list requests, so the save is picked out by its method and
        // path; the id at the end of the path is not known beforehand.
        for (const RecordedRequest &r : rig.f.peer.requests())
            if (r.method == "PUT" && r.path.startsWith(u"/api/my-stations/"_qs))
                sent = r.body;
        const QJsonObject body = QJsonDocument::fromJson(sent).object();
        QCOMPARE(body.value(u"name"_qs).toString(), u"My Radio"_qs);
        // The default of -1 tells a missing bitrate from one that was sent as 0.
        QCOMPARE(body.value(u"bitrate"_qs).toInt(-1), 0);
        QCOMPARE(body.value(u"url_resolved"_qs).toString(), QString());
        // A new station has no version yet, so the key must be left out altogether; an edit, by
        // contrast, sends the one it was loaded with.
        QVERIFY(!body.contains(u"version"_qs));
        QVERIFY(!QUuid::fromString(body.value(u"stationuuid"_qs).toString()).isNull());
    }

    void editSendsTheNewStreamAsBothUrls()
    {
        Rig rig;
        // Given a station, the screen edits it instead of adding one: its button reads "Save" and
        // the request is a POST to that station's own path, where a new station goes out as a PUT.
        auto *screen = new StationEditScreen(*rig.f.registry, own(u"s1"_qs, u"Old"_qs));
        rig.app.navigator()->push(screen);
        QCOMPARE(screen->saveButton()->text(), u"Save"_qs);
        QCOMPARE(field(screen, "_nameCtl")->text(), u"Old"_qs);
        // The station was built without a bitrate, and the form shows that as an empty field and
        // not as "0".
        QCOMPARE(field(screen, "_bitrateCtl")->text(), QString());
        field(screen, "_urlCtl")->setText(u"http://new.example/stream"_qs);
        QByteArray sent;
        rig.f.peer.route("POST", u"/api/my-stations/s1"_qs, [&sent](const RecordedRequest &r) {
            sent = r.body;
            // The reply echoes the body, so the app gets back the very station it sent.
            return ScriptedReply::json(200, r.body);
        });
        rig.f.peer.route("GET", u"/api/my-stations"_qs, ScriptedReply::json(200, "[]"));
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!sent.isEmpty());
        const QJsonObject body = QJsonDocument::fromJson(sent).object();
        QCOMPARE(body.value(u"url"_qs).toString(), u"http://new.example/stream"_qs);
        // Both addresses must follow the edit; otherwise the station could keep an older resolved
        // address beside its new one.
        QCOMPARE(body.value(u"url_resolved"_qs).toString(), u"http://new.example/stream"_qs);
        // The version goes back exactly as it was loaded; the app does not raise it itself.
        QCOMPARE(body.value(u"version"_qs).toString(), u"3"_qs);
        QCOMPARE(body.value(u"stationuuid"_qs).toString(), u"s1"_qs);
    }

    void saveFailureKeepsTheScreen()
    {
        Rig rig;
        StationEditScreen *screen = rig.openAdd();
        field(screen, "_nameCtl")->setText(u"A"_qs);
        field(screen, "_urlCtl")->setText(u"http://a"_qs);
        // The new id is random, so no route can name the save's path and the fallback answers it.
        // The list request has its own route and still succeeds.
        rig.f.peer.setFallback(ScriptedReply::json(500, "{}"));
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(snackText(rig.app), u"Save failed: Exception: HTTP 500"_qs);
        QCOMPARE(rig.app.navigator()->top(), screen);
        // The button must work again after a failure, so that the user can retry with what is
        // still in the form.
        QVERIFY(screen->saveButton()->isEnabled());
    }

    // The reply and status columns are what the peer answers; the others are what the form and the
    // snack bar must show afterwards. The expected name is "Typed" in all rows because the test
    // types it first, and discovery must not overwrite it, even with "Site Radio".
    void discovery_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("bitrate");
        QTest::addColumn<QString>("snack");
        QTest::newRow("one stream and a name")
            << sq("{'streams':[{'url':'http://s/a','type':'mp3','bitrate':128,'codec':'MP3'}],"
                  "'metadata':{'name':'Site Radio','favicon':'http://s/i.png'}}")
            << 200 << u"Typed"_qs << u"http://s/a"_qs << u"MP3"_qs << u"128"_qs << QString();
        // A bitrate of 0 leaves the field empty, and the type "aac" is not used in place of the
        // missing codec.
        QTest::newRow("no bitrate, no codec")
            << sq("{'streams':[{'url':'http://s/b','type':'aac','bitrate':0}]}") << 200 << u"Typed"_qs
            << u"http://s/b"_qs << QString() << QString() << QString();
        QTest::newRow("none") << sq("{'streams':[],'metadata':{}}") << 200 << u"Typed"_qs << QString() << QString()
                              << QString() << u"No streams found"_qs;
        // A reply without a list of streams is treated like an empty list, not as a failure.
        QTest::newRow("nothing at all") << QByteArray("{}") << 200 << u"Typed"_qs << QString() << QString() << QString()
                                        << u"No streams found"_qs;
        QTest::newRow("backend fails") << QByteArray("{\"error\":\"x\"}") << 502 << u"Typed"_qs << QString()
                                       << QString() << QString() << u"Discovery failed: Exception: HTTP 502"_qs;
    }
    void discovery()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, codec);
        QFETCH(QString, bitrate);
        QFETCH(QString, snack);
        Rig rig;
        StationEditScreen *screen = rig.openAdd();
        field(screen, "_nameCtl")->setText(u"Typed"_qs);
        // The blanks round the address must be gone from the request, which is checked once the
        // reply is in.
        field(screen, "_homepageCtl")->setText(u" http://site.example "_qs);
        QVERIFY(screen->discoverButton()->isEnabled());
        QByteArray asked;
        rig.f.peer.route("POST", u"/api/radio/discover-stream"_qs, [&](const RecordedRequest &r) {
            asked = r.body;
            return ScriptedReply::json(status, reply);
        });
        QTest::mouseClick(screen->discoverButton(), Qt::LeftButton);
        // Checked straight after the click, before the test waits on the event loop, so the busy
        // state is seen while the reply is still to come.
        QVERIFY(screen->discovering());
        QCOMPARE(screen->discoverButton()->text(), u"Discovering..."_qs);
        QVERIFY(!screen->discoverButton()->isEnabled());
        QTRY_VERIFY(!screen->discovering());
        QCOMPARE(QJsonDocument::fromJson(asked).object().value(u"url"_qs).toString(), u"http://site.example"_qs);
        QCOMPARE(screen->discoverButton()->text(), u"Discover"_qs);
        QCOMPARE(field(screen, "_nameCtl")->text(), name);
        QCOMPARE(field(screen, "_urlCtl")->text(), url);
        QCOMPARE(field(screen, "_codecCtl")->text(), codec);
        QCOMPARE(field(screen, "_bitrateCtl")->text(), bitrate);
        QCOMPARE(snackText(rig.app), snack);
    }

    void discoveryFillsOnlyEmptyFieldsAndNeedsASession()
    {
        Rig rig;
        StationEditScreen *screen = rig.openAdd();
        field(screen, "_homepageCtl")->setText(u"http://site.example"_qs);
        // The reply has metadata but no streams: the name and icon must still fill the fields left
        // empty.
        rig.f.peer.route(
            "POST", u"/api/radio/discover-stream"_qs,
            ScriptedReply::json(200, sq("{'streams':[],'metadata':{'name':'Site','favicon':'http://i'}}")));
        QTest::mouseClick(screen->discoverButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->discovering());
        QCOMPARE(field(screen, "_nameCtl")->text(), u"Site"_qs);
        QCOMPARE(field(screen, "_faviconCtl")->text(), u"http://i"_qs);

        // A second window without a session; from here on screen points into this one, not into
        // the first.
        Rig signedOut(false);
        screen = signedOut.openAdd();
        field(screen, "_homepageCtl")->setText(u"http://site.example"_qs);
        QTest::mouseClick(screen->discoverButton(), Qt::LeftButton);
        QTRY_COMPARE(snackText(signedOut.app), u"Discovery failed: Exception: Not signed in"_qs);
        // The busy state must end on this path too, or the form would stay stuck in discovering.
        QVERIFY(!screen->discovering());
    }

    void severalStreamsAreChosen()
    {
        Rig rig;
        StationEditScreen *screen = rig.openAdd();
        QList<QJsonObject> offered;
        screen->setStreamChooser([&offered](QList<QJsonObject> streams) -> QCoro::Task<std::optional<int>> {
            offered = streams;
            co_return 1;
        });
        field(screen, "_homepageCtl")->setText(u"http://site.example"_qs);
        rig.f.peer.route("POST", u"/api/radio/discover-stream"_qs,
                         ScriptedReply::json(200, sq("{'streams':[{'url':'http://s/a','type':'mp3'},"
                                                     "{'url':'http://s/b','type':'aac','bitrate':64,'codec':'AAC'},"
                                                     "{'url':'http://s/c','type':'ogg'}]}")));
        QTest::mouseClick(screen->discoverButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->discovering());
        QCOMPARE(offered.size(), 3);
        QCOMPARE(field(screen, "_urlCtl")->text(), u"http://s/b"_qs);
        QCOMPARE(field(screen, "_bitrateCtl")->text(), u"64"_qs);
    }

    // Without a chooser of its own the screen offers the streams in a sheet; the keyboard picks one.
    void severalStreamsInTheSheet()
    {
        Rig rig;
        StationEditScreen *screen = rig.openAdd();
        field(screen, "_homepageCtl")->setText(u"http://site.example"_qs);
        rig.f.peer.route(
            "POST", u"/api/radio/discover-stream"_qs,
            ScriptedReply::json(200, sq("{'streams':[{'url':'http://s/a','type':'mp3','bitrate':128},"
                                        "{'url':'http://s/b','type':'aac','bitrate':64,'codec':'AAC'}]}")));
        QTest::mouseClick(screen->discoverButton(), Qt::LeftButton);
        QListView *list = nullptr;
        QTRY_VERIFY((list = rig.app.findChild<QListView *>(u"streamChoiceList"_qs)) != nullptr);
        QTRY_VERIFY(list->isVisible());
        // The model hands out the stream's JSON object under this role, and the row's texts are
        // made from it: "mp3" becomes "MP3" and 128 becomes "128 kbps".
        const StreamRowTexts row = streamRowTexts(list->model()->index(0, 0).data(Qt::UserRole + 1).toJsonObject());
        QCOMPARE(row.type, u"MP3"_qs);
        QCOMPARE(row.bitrate, u"128 kbps"_qs);
        list->setFocus();
        // Down moves from the first row to the second and Return accepts it, so the second
        // stream's address and codec must end up in the form.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!screen->discovering());
        QCOMPARE(field(screen, "_urlCtl")->text(), u"http://s/b"_qs);
        QCOMPARE(field(screen, "_codecCtl")->text(), u"AAC"_qs);
    }

    // The pictures are written but not compared with anything; the test fails if a step or a save
    // fails.
    void screenshots()
    {
        Rig rig;
        rig.f.peer.route("GET", u"/api/my-stations"_qs,
                         ScriptedReply::json(200, stationsJson({own(u"1"_qs, u"Night Owls"_qs, u"jazz"_qs),
                                                                own(u"2"_qs, u"Morning Show"_qs, u"talk"_qs)})));
        MyStationsBody *body = rig.openTab();
        QTRY_COMPARE(body->shown().size(), 2);
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/mystations-light.png")));
        StationEditScreen *screen = rig.openAdd();
        field(screen, "_homepageCtl")->setText(u"http://site.example"_qs);
        // A reply that never comes holds the form in its busy state for as long as the picture
        // needs.
        rig.f.peer.route("POST", u"/api/radio/discover-stream"_qs, ScriptedReply::hanging());
        QTest::mouseClick(screen->discoverButton(), Qt::LeftButton);
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/stationedit-discovering-light.png")));
        // Leaves the form while its request is still unanswered, so closing has to work in the
        // middle of a discovery.
        rig.app.navigator()->pop();
        screen = rig.openAdd();
        rig.f.store()->setThemeMode(ThemeMode::dark);
        // The switch to dark is waited for by comparing the window's paper colour with the
        // built-in dark one; a picture taken sooner could still show light colours.
        QTRY_COMPARE(NeuColors::of(&rig.app).paper, NeuColors::of(NeuTokens::builtIn(), Brightness::dark).paper);
        field(screen, "_homepageCtl")->setText(u"http://site.example"_qs);
        // Replaces the hanging route, so this second discovery gets its answer and can finish.
        rig.f.peer.route("POST", u"/api/radio/discover-stream"_qs,
                         ScriptedReply::json(200, sq("{'streams':[{'url':'http://s/a','type':'mp3','bitrate':128,"
                                                     "'codec':'MP3'}],'metadata':{'name':'Site Radio'}}")));
        screen->findChild<QPushButton *>(u"detailsToggle"_qs)->click();
        QTest::mouseClick(screen->discoverButton(), Qt::LeftButton);
        QTRY_VERIFY(!screen->discovering());
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/stationedit-found-dark.png")));
        rig.app.navigator()->pop();
        // The tab's body has stayed alive beneath both forms and through the theme change, so the
        // pointer from the start still serves for the last picture.
        QTRY_VERIFY(body->isVisible());
        QVERIFY(rig.app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/mystations-dark.png")));
    }
};

QTEST_MAIN(TestMyStationsScreens)
#include "tst_mystationsscreens.moc"
