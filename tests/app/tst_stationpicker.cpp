/*
 * Opens the sheet for choosing a radio station and checks each way it can end: a station picked by
 * key or click, or nothing picked. showStationPicker() returns a task that stays pending while the
 * sheet is up, so a test starts it, works the sheet like a user and only then awaits the result.
 * The list of top-voted stations is scripted before the sheet opens. Where the sheet slides in,
 * tests wait for it to come to rest before they aim clicks or drags at it.
 */
#include "app/shellfixture.h"
#include "components/bottomsheet.h"
#include "components/imageloader.h"
#include "providers/radioproviders.h"
#include "screens/homescreen.h"
#include "screens/stationpickersheet.h"
#include "support/awaittask.h"
#include "theme/neucolors.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Without a name the id in capitals is used, so station "a" appears in the list as "A" and the
// expected rows can be written down directly.
RadioStation station(const QString &id, const QString &name = {})
{
    RadioStation s;
    s.stationuuid = id;
    s.name = name.isEmpty() ? id.toUpper() : name;
    s.url = u"http://127.0.0.1:9/"_s + id;
    return s;
}

// Builds one station per id in the given order, all with the default names.
QList<RadioStation> stations(const QStringList &idList)
{
    QList<RadioStation> out;
    for (const QString &id : idList)
        out << station(id);
    return out;
}

QStringList ids(const QList<RadioStation> &list)
{
    QStringList out;
    for (const RadioStation &s : list)
        out << s.stationuuid;
    return out;
}

// A window with a button that opens the picker, on the scripted backend.
struct Rig {
    // Comes before the window so that it outlives it: the sheet, a descendant of the window, works
    // with this fixture's registry until it is destroyed.
    Fixture f;
    QWidget window;
    QPushButton *opener;

    Rig()
    {
        window.resize(600, 800);
        opener = new QPushButton(u"Choose"_s, &window);
        opener->move(20, 20);
        window.show();
        QApplication::setActiveWindow(&window);
        // The focus starts on the button, which lets the tests check that it comes back there once
        // the sheet has closed.
        opener->setFocus();
    }

    void serveTopVoted(const QList<RadioStation> &list)
    {
        f.peer.route("GET", u"/api/radio/stations/topvote/50"_s, ScriptedReply::json(200, stationsJson(list)));
    }

    // Searches the window at each call and gives null once the sheet has been destroyed, which is
    // how the tests see that it is really gone.
    BottomSheet *sheet() const { return window.findChild<BottomSheet *>(); }
    StationPickerSheet *picker() const { return window.findChild<StationPickerSheet *>(); }
};

// Includes the section headings, since they are rows of the model like the stations. Row numbers
// in the tests are therefore one higher than the station's place under a single heading.
QStringList rowTexts(QListView *list)
{
    QStringList out;
    for (int r = 0; r < list->model()->rowCount(); ++r)
        out << list->model()->index(r, 0).data().toString();
    return out;
}

} // namespace

class TestStationPicker : public QObject {
    Q_OBJECT
    QTemporaryDir m_cacheHome;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cacheHome.isValid());
        qputenv("XDG_CACHE_HOME", m_cacheHome.path().toUtf8());
    }

    void sections_data()
    {
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QStringList>("topVoted");
        QTest::addColumn<QStringList>("ownShown");
        QTest::addColumn<QStringList>("topShown");
        QTest::newRow("a top-voted station the user has is listed once, as theirs")
            << QStringList{u"a"_s, u"b"_s} << QStringList{u"c"_s, u"b"_s, u"d"_s} << QStringList{u"a"_s, u"b"_s}
            << QStringList{u"c"_s, u"d"_s};
        QTest::newRow("only top voted") << QStringList{} << QStringList{u"c"_s, u"d"_s} << QStringList{}
                                        << QStringList{u"c"_s, u"d"_s};
        QTest::newRow("every top-voted station is owned")
            << QStringList{u"a"_s} << QStringList{u"a"_s} << QStringList{u"a"_s} << QStringList{};
        QTest::newRow("only own") << QStringList{u"a"_s} << QStringList{} << QStringList{u"a"_s} << QStringList{};
        QTest::newRow("nothing") << QStringList{} << QStringList{} << QStringList{} << QStringList{};
    }
    // Needs no window or backend, because the split into sections is a plain function of the two
    // lists. With own a, b and top-voted c, b, d it must leave a, b and c, d: the shared b is
    // dropped from the second list and the order is kept.
    void sections()
    {
        QFETCH(QStringList, own);
        QFETCH(QStringList, topVoted);
        QFETCH(QStringList, ownShown);
        QFETCH(QStringList, topShown);
        const StationPickerSheet::Sections s = StationPickerSheet::sectionsFor(stations(own), stations(topVoted));
        QCOMPARE(ids(s.own), ownShown);
        QCOMPARE(ids(s.topVoted), topShown);
        QCOMPARE(s.isEmpty(), ownShown.isEmpty() && topShown.isEmpty());
    }

    void chooseByKeyboard()
    {
        Rig rig;
        rig.serveTopVoted(stations({u"a"_s, u"b"_s, u"c"_s}));
        // The task is held and not awaited here. Awaiting it now would block the test before it
        // could press a key. The sheet can be looked up at once, so it is created within the call
        // itself.
        QCoro::Task<std::optional<RadioStation>> picking = showStationPicker(*rig.f.registry, rig.opener);
        BottomSheet *sheet = rig.sheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->geometry(), rig.window.rect());
        // It rests at 70 % of the window's height.
        QTRY_COMPARE(sheet->panel()->y(), 800 - 560);
        QListView *list = rig.picker()->list();
        QTRY_COMPARE(rowTexts(list), (QStringList{u"Top Voted"_s, u"A"_s, u"B"_s, u"C"_s}));
        QVERIFY(!rig.picker()->message()->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), list);
        // Row 0 is the heading, so the first station, A, is current from the start. From there one
        // Down reaches row 2, which is B, the station expected at the end.
        QCOMPARE(list->currentIndex().row(), 1);

        // The heading is passed over; Tab stays inside the sheet.
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);

        const std::optional<RadioStation> chosen = awaitTask(std::move(picking));
        QVERIFY(chosen);
        QCOMPARE(chosen->stationuuid, u"b"_s);
        // The result is available before the sheet has finished closing, so its disappearance is
        // polled for and the focus is checked afterwards.
        QTRY_VERIFY(!rig.sheet());
        QCOMPARE(QApplication::focusWidget(), rig.opener);
    }

    void chooseByClick()
    {
        Rig rig;
        rig.serveTopVoted(stations({u"a"_s, u"b"_s}));
        QCoro::Task<std::optional<RadioStation>> picking = showStationPicker(*rig.f.registry, rig.opener);
        QListView *list = rig.picker()->list();
        QTRY_COMPARE(list->model()->rowCount(), 3);
        // While the panel is still sliding, a row's position on screen changes. Clicks are made
        // only when it has reached its resting place.
        QTRY_COMPARE(rig.sheet()->panel()->y(), rig.sheet()->openTop());
        // A click on the heading chooses nothing.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        QVERIFY(!rig.sheet()->isClosing());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 0)).center());
        const std::optional<RadioStation> chosen = awaitTask(std::move(picking));
        QVERIFY(chosen);
        QCOMPARE(chosen->stationuuid, u"b"_s);
    }

    void closeWithoutChoosing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << u"escape"_s;
        QTest::newRow("click outside") << u"outside"_s;
        QTest::newRow("drag the handle down") << u"drag"_s;
        QTest::newRow("sheet goes away with its window") << u"delete"_s;
    }
    // All four ways must finish the pending task with an empty result. None may leave it hanging,
    // or awaitTask() would not return a value.
    void closeWithoutChoosing()
    {
        QFETCH(QString, how);
        Rig rig;
        rig.serveTopVoted(stations({u"a"_s}));
        QCoro::Task<std::optional<RadioStation>> picking = showStationPicker(*rig.f.registry, rig.opener);
        BottomSheet *sheet = rig.sheet();
        QTRY_COMPARE(sheet->panel()->y(), sheet->openTop());
        QTRY_COMPARE(rig.picker()->list()->model()->rowCount(), 2);
        QTRY_COMPARE(QApplication::focusWidget(), rig.picker()->list());
        if (how == u"escape") {
            QTest::keyClick(rig.picker()->list(), Qt::Key_Escape);
        } else if (how == u"outside") {
            // The window is 800 high and the panel rests at y = 240, so a click at y = 100 falls
            // on the sheet but above its panel.
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(300, 100));
        } else if (how == u"drag") {
            QWidget *handle = sheet->handle();
            const QPoint grip = handle->rect().center();
            QTest::mousePress(handle, Qt::LeftButton, {}, grip);
            // A pull of 300 takes the panel's top from 240 to 540, far enough for the release to
            // close it. The test with a pull of 60 covers the other outcome.
            QTest::mouseMove(handle, grip + QPoint(0, 300));
            QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 300));
        } else {
            // Destroys the sheet while the task is still waiting on it. The caller must then get
            // an empty result, the same as after Esc.
            delete sheet;
        }
        const std::optional<RadioStation> chosen = awaitTask(std::move(picking));
        QVERIFY(!chosen);
        QTRY_VERIFY(!rig.sheet());
    }

    void shortDragsKeepTheSheetOpen()
    {
        Rig rig;
        rig.serveTopVoted(stations({u"a"_s}));
        QCoro::Task<std::optional<RadioStation>> picking = showStationPicker(*rig.f.registry, rig.opener);
        BottomSheet *sheet = rig.sheet();
        QTRY_COMPARE(sheet->panel()->y(), sheet->openTop());
        QWidget *handle = sheet->handle();
        const QPoint grip = handle->rect().center();

        // A little way down and let go: back to where it rests.
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(0, 60));
        // The panel follows the pointer one to one during the drag, without animation, so this can
        // be compared at once. After the release it moves back over time and has to be polled.
        QCOMPARE(sheet->panel()->y(), sheet->openTop() + 60);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 60));
        QVERIFY(!sheet->isClosing());
        QTRY_COMPARE(sheet->panel()->y(), sheet->openTop());

        // Up: the sheet grows towards the top of the window and stays there.
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip - QPoint(0, 150));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 150));
        QCOMPARE(sheet->panel()->y(), sheet->openTop() - 150);
        // The bottom edge stays on the sheet's bottom while the top has gone from 240 to 90, so
        // the panel has grown and not merely moved up.
        QCOMPARE(sheet->panel()->geometry().bottom(), sheet->rect().bottom());

        // Ends the picking so that the task can be awaited. It should not be left pending when the
        // window and the registry go away.
        sheet->dismiss();
        QVERIFY(!awaitTask(std::move(picking)));
    }

    void nothingToChooseSaysSo_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("no connection") << 503;
        QTest::newRow("empty list") << 200;
    }
    void nothingToChooseSaysSo()
    {
        QFETCH(int, status);
        Rig rig;
        rig.f.peer.route("GET", u"/api/radio/stations/topvote/50"_s,
                         ScriptedReply::json(status, status == 200 ? "[]" : "{\"error\":\"down\"}"));
        QCoro::Task<std::optional<RadioStation>> picking = showStationPicker(*rig.f.registry, rig.opener);
        // Waits until the request has ended either way, with a value for the empty list or an
        // error for status 503. The same message is expected for both.
        QTRY_VERIFY(rig.f.registry->read(topVotedProvider).hasValue() ||
                    rig.f.registry->read(topVotedProvider).hasError());
        QLabel *message = rig.picker()->message();
        QTRY_VERIFY(message->isVisible());
        QCOMPARE(message->text(), QString::fromUtf8("No stations available \u2014 check your connection."));
        QVERIFY(!rig.picker()->list()->isVisible());
        // With nothing to stop at, the sheet itself keeps the keyboard from the window below.
        QTRY_COMPARE(QApplication::focusWidget(), rig.sheet());
        QTest::keyClick(rig.sheet(), Qt::Key_Escape);
        QVERIFY(!awaitTask(std::move(picking)));
        QCOMPARE(QApplication::focusWidget(), rig.opener);
    }

    void screenshots()
    {
        Fixture f;
        ScriptedReply png;
        // The braces end the buffer's life before the reply is handed to the route. The buffer
        // writes straight into the reply's body.
        png.headers = {{"Content-Type", "image/png"}};
        {
            QImage image(48, 48, QImage::Format_ARGB32);
            image.fill(QColor(0x43a047));
            QBuffer buffer(&png.body);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        f.peer.route("GET", u"/icon.png"_s, png);
        QList<RadioStation> top;
        const std::pair<const char *, const char *> rows[] = {
            {"Radio Paradise", "Paradise, California, United States"},
            {"FIP", "Paris, France"},
            {"The Extremely Long Named Community Broadcasting Station of the Northern Valleys 24/7",
             "A Very Long Town Name, Northern Valleys Region, United Kingdom of Great Britain and Northern Ireland"},
            {"Радио Маяк — 日本のラジオ", ""},
        };
        // Counts up to give the ids s1 to s4. Odd numbers get the icon, so s1 and s3 have one
        // while s2 and s4 show how a row looks without.
        int n = 0;
        for (const auto &[name, place] : rows) {
            RadioStation s = station(u"s"_s + QString::number(++n), QString::fromUtf8(name));
            // The whole place text goes into the city field, leaving region and country empty, so
            // the row's second line can be set to any length. The last row has no place at all.
            s.city = QString::fromUtf8(place);
            if (n % 2 == 1)
                s.favicon = f.peer.url(u"/icon.png"_s).toString();
            top << s;
        }
        f.peer.route("GET", u"/api/radio/stations/topvote/50"_s, ScriptedReply::json(200, stationsJson(top)));
        OrvaneApp app(*f.registry);
        app.resize(480, 760);
        app.show();
        QApplication::setActiveWindow(&app);
        // Connected before the picker asks for any icon, so that no signal is missed.
        QSignalSpy ready(f.registry->read(imageLoaderProvider).get(), &ImageLoader::imageReady);
        QCoro::Task<std::optional<RadioStation>> picking = showStationPicker(*f.registry, app.homeScreen());
        auto *sheet = app.findChild<BottomSheet *>();
        QTRY_COMPARE(sheet->panel()->y(), sheet->openTop());
        // Four stations and the heading make five rows.
        QTRY_COMPARE(app.findChild<StationPickerSheet *>()->list()->model()->rowCount(), 5);
        // The favicons are decoded off the UI thread.
        QTRY_VERIFY(ready.count() > 0);
        QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
        QVERIFY(app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/picker-light.png")));
        f.store()->setThemeMode(ThemeMode::dark);
        // Waits for the window's paper colour to become the dark one before the second picture is
        // taken. The sheet stays open throughout, so the change is also seen on a sheet already
        // showing.
        QTRY_COMPARE(NeuColors::of(&app).paper, NeuColors::of(NeuTokens::builtIn(), Brightness::dark).paper);
        QVERIFY(app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/picker-dark.png")));
        sheet->dismiss();
        QVERIFY(!awaitTask(std::move(picking)));
    }
};

QTEST_MAIN(TestStationPicker)
#include "tst_stationpicker.moc"
