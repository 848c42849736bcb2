/*
 * Drives the station rows, the favicon widget and the tag chips through a real service registry
 * whose outer edges are replaced: a scripted HTTP peer, a fake audio engine, a manual clock and
 * in-memory stores. A Rig builds that registry and a TileList puts a view on top of it, so the Rig
 * has to be made first and outlive the list. Clicks and keys go in at the view, and the results
 * are read from the player state, the fake engine's log, the list of opened stations or grabbed
 * pixels. Loading and playback finish in the event loop, so tests wait for a state or a signal
 * before they take the picture they judge.
 */
#include "components/imageloader.h"
#include "components/neuchip.h"
#include "components/stationfavicon.h"
#include "components/stationtagchips.h"
#include "components/stationtile.h"
#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/audioproviders.h"
#include "providers/radioproviders.h"
#include "services/radioapi.h"
#include "support/fakeaudioengine.h"
#include "support/scriptedhttppeer.h"
#include "theme/neutheme.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QHelpEvent>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// A 64 by 64 picture in two halves: columns 0 to 31 are left, 32 to 63 are right. Two colours let
// a test see that the whole image was scaled and not just one corner shown.
QByteArray pngOf(const QColor &left, const QColor &right)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(left);
    // The painter is a temporary that ends with this statement, so it has let go of the image
    // before the image is saved.
    QPainter(&image).fillRect(32, 0, 32, 64, right);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

ScriptedReply pngReply(const QByteArray &body)
{
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "image/png"}};
    reply.body = body;
    return reply;
}

// The id ends the stream URL, so the URL handed to the engine tells which station was started: id
// "b" gives the path /b. The version is left unset, and tests set it to make a station the user's
// own.
RadioStation station(const QString &id, const QString &name, const QString &favicon = {})
{
    RadioStation s;
    s.stationuuid = id;
    s.name = name;
    s.url = u"http://127.0.0.1:9/"_s + id;
    s.favicon = favicon;
    return s;
}

QString outputPath(const QString &name)
{
    QDir dir(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/components"));
    // The folder is made first because saving an image does not create missing folders.
    dir.mkpath(u"."_s);
    return dir.filePath(name);
}

// A registry with a scripted engine, a hand-moved clock and an image loader over a private folder.
struct Rig {
    // Members are destroyed from the last to the first: the registry goes before the loader, the
    // cache folder and the peer that its services use. Keep the registry at the end.
    ScriptedHttpPeer peer;
    QTemporaryDir cache;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ImageLoader> loader;
    // Null until the registry first asks for an engine, which is why tests check it before reading
    // its URLs. It is borrowed: the engine belongs to whoever received it from the factory.
    FakeAudioEngine *engine = nullptr;
    std::unique_ptr<ServiceRegistry> registry;

    Rig()
    {
        // The loader is given the same clock object that the registry hands out, so moving it by
        // hand moves time for both.
        loader = std::make_shared<ImageLoader>(clock, cache.path());
        registry = std::make_unique<ServiceRegistry>(std::vector<Override>{
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
            overrideWithValue(imageLoaderProvider, loader),
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<MemorySecureStore>())),
            overrideWithValue(preferencesStoreProvider,
                              std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferences>())),
            overrideWithValue(radioApiProvider,
                              std::make_shared<RadioApi>(peer.baseUrl(), std::make_shared<PlainHttpClient>())),
            overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([this]() {
                                  auto fake = std::make_unique<FakeAudioEngine>();
                                  // The address is taken before the pointer is moved away. The
                                  // factory writes through the captured this, so a Rig must stay
                                  // where it was built, and a second engine would replace the
                                  // first one here.
                                  engine = fake.get();
                                  return std::unique_ptr<AudioEngine>(std::move(fake));
                              })),
        });
    }

    // Gives a copy of the state at this moment. A waiting check has to call it again on each try,
    // which the QTRY macros do by evaluating their expression anew.
    PlayerState player() const { return registry->read(audioPlayerProvider); }
};

// A plain list view drawing its rows with a StationTile.
struct TileList {
    QStandardItemModel model;
    QListView view;
    StationTile *tile;
    // The tile asks for this list through the queue callback at the time it needs it. The
    // callbacks capture this, so a TileList must not be moved either.
    QList<RadioStation> stations;
    // Each entry is the station that was opened together with the queue that came with it.
    QList<std::pair<RadioStation, QList<RadioStation>>> opened;

    // Does not show the view, so that a test can first set a theme, a focus policy, row widgets or
    // signal spies.
    TileList(Rig &rig, const QList<RadioStation> &list, int width = 420) : stations(list)
    {
        view.setModel(&model);
        // Without tracking, a view gets move events only while a mouse button is held, and
        // hovering would go unnoticed.
        view.setMouseTracking(true);
        // The view then takes the size of the first row for all rows, which holds here because
        // rows share kRowHeight.
        view.setUniformItemSizes(true);
        tile = new StationTile(*rig.registry, &view);
        tile->setQueue([this]() { return stations; });
        tile->setOpenDetail([this](const RadioStation &s, const QList<RadioStation> &queue) {
            opened.append({s, queue});
        });
        view.setItemDelegate(tile);
        for (const RadioStation &s : list) {
            auto *item = new QStandardItem(s.name);
            item->setData(StationTile::data(s, StationTile::kStationRole), StationTile::kStationRole);
            model.appendRow(item);
        }
        // Exactly as tall as the rows plus the frame above and below, so that all rows are visible
        // without scrolling and can be clicked and compared in one picture.
        view.resize(width, StationTile::kRowHeight * static_cast<int>(list.size()) + 2 * view.frameWidth());
    }

    QRect row(int i) const { return view.visualRect(model.index(i, 0)); }
    void click(const QPoint &at) { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at); }
    QImage shot() { return view.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

QStringList ids(const QList<RadioStation> &stations)
{
    QStringList out;
    for (const RadioStation &s : stations)
        out << s.stationuuid;
    return out;
}

// Adds up the differences of the three channels and accepts a sum below 30: 10, 10 and 9 count as
// near, 10, 10 and 10 do not. Both edges of the rectangle are included.
int pixelsNear(const QImage &image, const QRect &rect, const QColor &color)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                    std::abs(c.blue() - color.blue()) <
                30)
                ++n;
        }
    return n;
}

// Which pixels of a button are drawn in ink: the glyph, whatever the row's hover or focus fill.
QByteArray glyphOf(TileList &list, const QRect &button)
{
    const QImage shot = list.shot();
    const QColor ink = NeuColors::of(&list.view).ink;
    QByteArray mask;
    for (int y = button.top(); y <= button.bottom(); ++y)
        for (int x = button.left(); x <= button.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            const int distance =
                std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue());
            // One character for each pixel, row after row, with no position kept. Buttons of the
            // same size in different rows can therefore be compared directly. The wide limit of 90
            // takes in the softened edges of the glyph.
            mask += distance < 90 ? '#' : '.';
        }
    return mask;
}

} // namespace

class TestStationWidgets : public QObject {
    Q_OBJECT
    QTemporaryDir m_cacheHome;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cacheHome.isValid());
        // On Linux, Qt takes its cache folder from this variable. It is set before the first test
        // so that nothing lands in, or is read from, the user's own cache.
        qputenv("XDG_CACHE_HOME", m_cacheHome.path().toUtf8());
    }

    void subtitleIsThePlaceOrTheCountry_data()
    {
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("country");
        // Optional, because no list and an empty list mean different things: for Lyon in France,
        // no list would give "France" alone, while an empty one gives "Lyon, France".
        QTest::addColumn<std::optional<QStringList>>("omit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no omit list: the country alone")
            << u"Hamburg"_s << u"Germany"_s << std::optional<QStringList>() << u"Germany"_s;
        QTest::newRow("no omit list, no country")
            << u"Hamburg"_s << QString() << std::optional<QStringList>() << QString();
        QTest::newRow("omit list: the place without it")
            << u"Hamburg"_s << u"Germany"_s << std::optional<QStringList>(QStringList{u"Germany"_s}) << u"Hamburg"_s;
        QTest::newRow("empty omit list: the whole place")
            << u"Lyon"_s << u"France"_s << std::optional<QStringList>(QStringList()) << u"Lyon, France"_s;
        QTest::newRow("everything omitted")
            << u"Paris"_s << u"France"_s << std::optional<QStringList>(QStringList{u"Paris"_s, u"France"_s})
            << QString();
    }
    void subtitleIsThePlaceOrTheCountry()
    {
        QFETCH(QString, city);
        QFETCH(QString, country);
        QFETCH(std::optional<QStringList>, omit);
        QFETCH(QString, expected);
        RadioStation s = station(u"a"_s, u"A"_s);
        s.city = city;
        s.country = country;
        QCOMPARE(StationTile::subtitle(s, omit), expected);
    }

    void theButtonPlaysWithTheListAndStops()
    {
        Rig rig;
        TileList list(rig, {station(u"a"_s, u"Alpha"_s), station(u"b"_s, u"Beta"_s), station(u"c"_s, u"Gamma"_s)});
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        const QRect playB = StationTile::buttonRect(list.row(1));
        // The picture of the play glyph that the later states are compared with, so it is taken
        // before anything has been started.
        const QByteArray idle = glyphOf(list, playB);

        list.click(playB.center());
        // The engine is made on demand, so the pointer is checked before its URLs.
        QTRY_VERIFY(rig.engine && !rig.engine->urls.isEmpty());
        QCOMPARE(rig.engine->urls.constLast(), QUrl(u"http://127.0.0.1:9/b"_s));
        QCOMPARE(rig.player().station->stationuuid, u"b"_s);
        QCOMPARE(rig.player().status, PlayStatus::loading);
        // The click was on one row only. Being able to skip shows that the rest of the list went
        // along as the queue.
        QVERIFY(rig.registry->owner(audioPlayerProvider)->canSkip());
        QVERIFY(list.opened.isEmpty());
        // While it starts, a progress indicator stands where the button was.
        const QByteArray loading = glyphOf(list, playB);
        QVERIFY(loading != idle);

        // Playback is walked by hand: the load ends, the player answers by calling play, and then
        // the engine reports that it is ready. The order matters, since the report stands for the
        // outcome of that call.
        rig.engine->completeLoad();
        QTRY_VERIFY(rig.engine->calls.contains(u"play"_s));
        rig.engine->report(true, ProcessingState::ready);
        QTRY_COMPARE(rig.player().status, PlayStatus::playing);
        const QByteArray playing = glyphOf(list, playB);
        QVERIFY(playing != idle);
        QVERIFY(playing != loading);
        // Another row's button still shows play.
        QCOMPARE(glyphOf(list, StationTile::buttonRect(list.row(2))), idle);

        list.click(playB.center());
        QTRY_COMPARE(rig.player().status, PlayStatus::stopped);
        // The mouse has been on this row since the first picture, so its fill may differ. The
        // comparison still works because glyphOf looks at the ink alone.
        QCOMPARE(glyphOf(list, playB), idle);
        // Still one URL: the second click stopped the station and did not load it again.
        QCOMPARE(rig.engine->urls.size(), 1);

        // The rest of the row opens the station with its list.
        list.click(list.row(2).center());
        QCOMPARE(list.opened.size(), 1);
        QCOMPARE(list.opened.at(0).first.stationuuid, u"c"_s);
        QCOMPARE(ids(list.opened.at(0).second), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(rig.engine->urls.size(), 1);
    }

    void keysPlayAndOpenTheCurrentRow()
    {
        Rig rig;
        TileList list(rig, {station(u"a"_s, u"Alpha"_s), station(u"b"_s, u"Beta"_s)});
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        // Focus takes effect only in an active window, and the key presses rely on the current row
        // of a focused view.
        QApplication::setActiveWindow(&list.view);
        list.view.setFocus();
        list.view.setCurrentIndex(list.model.index(1, 0));

        // The load is left unfinished throughout this test, so the second Space finds the station
        // still starting.
        QTest::keyClick(&list.view, Qt::Key_Space);
        QTRY_VERIFY(rig.engine && !rig.engine->urls.isEmpty());
        QCOMPARE(rig.engine->urls.constLast(), QUrl(u"http://127.0.0.1:9/b"_s));
        QVERIFY(list.opened.isEmpty());

        QTest::keyClick(&list.view, Qt::Key_Return);
        QCOMPARE(list.opened.size(), 1);
        QCOMPARE(list.opened.at(0).first.stationuuid, u"b"_s);
        QCOMPARE(ids(list.opened.at(0).second), (QStringList{u"a"_s, u"b"_s}));

        // Space again stops the station that is starting.
        QTest::keyClick(&list.view, Qt::Key_Space);
        QTRY_COMPARE(rig.player().status, PlayStatus::stopped);
    }

    // A list may hold widgets in some rows (a header with buttons): keys those widgets leave to their parents reach
    // the view, but are not for the current row.
    void enterFromAWidgetInARowIsNotForTheCurrentRow()
    {
        Rig rig;
        TileList list(rig, {station(u"a"_s, u"Alpha"_s), station(u"b"_s, u"Beta"_s)});
        auto *check = new QCheckBox(u"Inside"_s);
        // The widget sits in row 0 while row 1 is made current. A Return handled wrongly would
        // then show up as Beta being opened.
        list.view.setIndexWidget(list.model.index(0, 0), check);
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        QApplication::setActiveWindow(&list.view);
        list.view.setCurrentIndex(list.model.index(1, 0));
        check->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), check);
        // A check box does not use Return, so Qt offers the event to its parents, and that is how
        // it reaches the view. keyClick delivers directly, so the empty list can be checked at
        // once.
        QTest::keyClick(check, Qt::Key_Return);
        QVERIFY(list.opened.isEmpty());

        // The same key with the view itself in focus does open the row, which shows that the
        // silence before was due to where the key came from.
        list.view.setFocus();
        QTest::keyClick(&list.view, Qt::Key_Return);
        QCOMPARE(list.opened.size(), 1);
        QCOMPARE(list.opened.at(0).first.stationuuid, u"b"_s);
    }

    void ownStationsCarryAMarkWithATooltip()
    {
        Rig rig;
        RadioStation own = station(u"mine"_s, u"Kitchen"_s);
        // Having a version is what makes the tile treat a station as the user's own. Both rows
        // carry the same name, so nothing else in their titles differs.
        own.version = u"3"_s;
        TileList list(rig, {own, station(u"other"_s, u"Kitchen"_s)});
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        const QImage shot = list.shot();
        const QColor accent = NeuColors::of(&list.view).tokens.accent;
        const QRect ownMark = StationTile::ownMarkRect(list.row(0), own.name);
        // The same spot in the other row, worked out from the same name. No accent pixel at all
        // may be found there.
        const QRect sameSpot = StationTile::ownMarkRect(list.row(1), own.name);
        QVERIFY2(pixelsNear(shot, ownMark, accent) > 20, "the mark is painted in the accent colour");
        QCOMPARE(pixelsNear(shot, sameSpot, accent), 0);

        // The tooltip event is sent straight to the viewport instead of hovering and waiting. It
        // carries the point twice: in viewport coordinates to find the row, in global ones to
        // place the tip.
        QHelpEvent onMark(QEvent::ToolTip, ownMark.center(), list.view.viewport()->mapToGlobal(ownMark.center()));
        QApplication::sendEvent(list.view.viewport(), &onMark);
        QTRY_COMPARE(QToolTip::text(), u"Your station"_s);
        QHelpEvent onOther(QEvent::ToolTip, sameSpot.center(), list.view.viewport()->mapToGlobal(sameSpot.center()));
        QApplication::sendEvent(list.view.viewport(), &onOther);
        QTRY_COMPARE(QToolTip::text(), u"Kitchen"_s);
        // The tooltip is shared by the whole application, so it is put away before the next test.
        QToolTip::hideText();
    }

    void aFailedFaviconPaintsTheRadioIconAtTheSameSize()
    {
        Rig rig;
        rig.peer.route("GET", u"/good.png"_s, pngReply(pngOf(Qt::red, Qt::red)));
        rig.peer.route("GET", u"/broken.png"_s, ScriptedReply::text(404, "gone"));
        TileList list(rig,
                      {station(u"g"_s, u"Same"_s, rig.peer.url(u"/good.png"_s).toString()), station(u"n"_s, u"Same"_s),
                       station(u"b"_s, u"Same"_s, rig.peer.url(u"/broken.png"_s).toString())});
        // A view that gains focus makes its first row current, and the paint for that would get
        // into the exact comparison of the pictures.
        list.view.setFocusPolicy(Qt::NoFocus);
        // The spies are in place before the view is shown, because painting the rows is what
        // starts the loading.
        QSignalSpy ready(rig.loader.get(), &ImageLoader::imageReady);
        QSignalSpy failed(rig.loader.get(), &ImageLoader::imageFailed);
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        // Three rows give one success and one failure: the station without a favicon asks for
        // nothing and sends neither signal.
        QTRY_COMPARE(ready.count(), 1);
        QTRY_COMPARE(failed.count(), 1);

        const QImage shot = list.shot();
        const QImage good = shot.copy(StationTile::faviconRect(list.row(0)));
        const QImage none = shot.copy(StationTile::faviconRect(list.row(1)));
        const QImage broken = shot.copy(StationTile::faviconRect(list.row(2)));
        // Equal to the last pixel: a failed image must look just like no image, with the same size
        // and frame.
        QCOMPARE(broken, none);
        QVERIFY(good != none);
        QCOMPARE(good.pixelColor(20, 20), QColor(Qt::red));
        // The frame's outline is the ink colour.
        QCOMPARE(good.pixelColor(20, 0), NeuColors::of(&list.view).ink);
    }

    void theFaviconWidgetShowsTheImageWhenItArrives()
    {
        Rig rig;
        rig.peer.route("GET", u"/two.png"_s, pngReply(pngOf(Qt::blue, Qt::green)));
        StationFavicon favicon(*rig.registry, 48);
        favicon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&favicon));
        // Taken before a URL is set, as the picture the widget must return to when the URL is
        // cleared.
        const QImage radio = favicon.grab().toImage();
        favicon.setUrl(rig.peer.url(u"/two.png"_s).toString());
        // At 48 px the colours meet at column 24, so 12 and 36 are the middle of each half. The
        // widget is grabbed anew on each try until the image has arrived.
        QTRY_COMPARE(favicon.grab().toImage().pixelColor(12, 24), QColor(Qt::blue));
        QCOMPARE(favicon.grab().toImage().pixelColor(36, 24), QColor(Qt::green));
        favicon.setUrl(QString());
        QCOMPARE(favicon.grab().toImage(), radio);
    }

    void tagChipsWrapWithTheirGaps_data()
    {
        QTest::addColumn<Qt::Alignment>("alignment");
        QTest::newRow("start") << Qt::Alignment(Qt::AlignLeft);
        QTest::newRow("centre") << Qt::Alignment(Qt::AlignHCenter);
    }
    void tagChipsWrapWithTheirGaps()
    {
        QFETCH(Qt::Alignment, alignment);
        StationTagChips chips;
        chips.setRowAlignment(alignment);
        // Five tags with a limit of four: the last one, "funk", must be left out.
        chips.setTags({u"jazz"_s, u"smooth jazz"_s, u"blues"_s, u"soul"_s, u"funk"_s}, 4);
        const QList<NeuChip *> shown = chips.chips();
        QCOMPARE(shown.size(), 4);
        QCOMPARE(shown.at(1)->text(), u"smooth jazz"_s);
        QCOMPARE(shown.at(1)->toolTip(), u"Stations tagged \"smooth jazz\""_s);
        const int width = 170;
        // The height is asked for at the width in use, since it depends on how many rows the chips
        // wrap into.
        chips.resize(width, chips.heightForWidth(width));
        chips.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chips));

        // Rows of chips, 6 px apart both ways, all inside the width.
        QList<QList<QRect>> rows;
        // Chips come in reading order, so a top edge that differs from that of the current row's
        // first chip starts a new row.
        for (const NeuChip *chip : shown) {
            const QRect g = chip->geometry();
            QVERIFY(g.left() >= 0 && g.right() < width);
            if (rows.isEmpty() || g.top() != rows.last().first().top())
                rows.append(QList<QRect>());
            rows.last().append(g);
        }
        QVERIFY2(rows.size() >= 2, "four chips do not fit on one row of 170 px");
        for (int r = 0; r < rows.size(); ++r) {
            const QList<QRect> &row = rows.at(r);
            // QRect::right() is the last column inside, hence the extra 1: a chip from 0 to 49 and
            // a next one starting at 56 give 56 - 49 - 1 = 6. The same holds for bottom() between
            // rows.
            for (int i = 1; i < row.size(); ++i)
                QCOMPARE(row.at(i).left() - row.at(i - 1).right() - 1, 6);
            if (r > 0)
                QCOMPARE(row.first().top() - rows.at(r - 1).first().bottom() - 1, 6);
            const int before = row.first().left();
            // Free columns after the last chip: a right edge of 169 in a width of 170 gives 0.
            // When centred, an odd remainder cannot be halved, so 25 spare columns may fall as 12
            // and 13.
            const int after = width - 1 - row.last().right();
            if (alignment & Qt::AlignHCenter)
                QVERIFY2(std::abs(before - after) <= 1, qPrintable(u"%1 vs %2"_s.arg(before).arg(after)));
            else
                QCOMPARE(before, 0);
        }
        QCOMPARE(chips.height(), rows.last().first().bottom() + 1);

        QSignalSpy activated(&chips, &StationTagChips::tagActivated);
        QTest::mouseClick(shown.at(2), Qt::LeftButton);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), u"blues"_s);

        // The chips in shown belong to the earlier tags, so from here on the widget is asked for
        // its chips again.
        chips.setTags({u"news"_s});
        QCOMPARE(chips.chips().size(), 1);
        QCOMPARE(chips.chips().at(0)->toolTip(), u"Stations tagged \"news\""_s);
    }

    void screenshots()
    {
        Rig rig;
        rig.peer.route("GET", u"/paradise.png"_s, pngReply(pngOf(QColor(0x1e88e5), QColor(0xffb300))));
        rig.peer.route("GET", u"/broken.png"_s, ScriptedReply::text(404, "gone"));
        RadioStation paradise = station(u"p"_s, u"Radio Paradise"_s, rig.peer.url(u"/paradise.png"_s).toString());
        paradise.country = u"United States"_s;
        RadioStation own = station(u"o"_s, u"Kitchen Radio"_s);
        own.version = u"1"_s;
        own.country = u"Germany"_s;
        // Too long in both lines, and its favicon fails, so one row shows the cut texts and the
        // radio icon together.
        RadioStation longName =
            station(u"l"_s, u"The Extremely Long Named Community Broadcasting Station of the Northern Valleys 24/7"_s,
                    rig.peer.url(u"/broken.png"_s).toString());
        longName.country = u"United Kingdom of Great Britain and Northern Ireland, a very long country line"_s;
        RadioStation cyrillic = station(u"c"_s, u"Радио Маяк — 日本のラジオ"_s);
        cyrillic.country = u"Russia"_s;
        RadioStation ownLong = station(u"ol"_s, u"My Own Station With A Name That Goes On And On Past The Edge"_s);
        ownLong.version = u"2"_s;
        RadioStation started = station(u"s"_s, u"FIP"_s);
        started.country = u"France"_s;
        TileList list(rig, {paradise, own, longName, cyrillic, ownLong, started}, 420);
        QSignalSpy ready(rig.loader.get(), &ImageLoader::imageReady);
        QSignalSpy failed(rig.loader.get(), &ImageLoader::imageFailed);
        buildNeuTheme(NeuTokens::builtIn(), Brightness::light).applyTo(&list.view);
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        QApplication::setActiveWindow(&list.view);
        list.view.setFocus();
        // Row 1 is made current with the view in focus, so that the pictures include a row in that
        // state.
        list.view.setCurrentIndex(list.model.index(1, 0));
        QTRY_COMPARE(ready.count(), 1);
        QTRY_COMPARE(failed.count(), 1);
        // The load is not completed until the light picture is saved, so it shows the last row
        // still starting. The dark one shows it playing.
        list.click(StationTile::buttonRect(list.row(5)).center());
        QTRY_COMPARE(rig.player().status, PlayStatus::loading);
        QVERIFY(list.view.grab().save(outputPath(u"station-tiles-light.png"_s)));

        rig.engine->completeLoad();
        QTRY_VERIFY(rig.engine->calls.contains(u"play"_s));
        rig.engine->report(true, ProcessingState::ready);
        QTRY_COMPARE(rig.player().status, PlayStatus::playing);
        buildNeuTheme(NeuTokens::builtIn(), Brightness::dark).applyTo(&list.view);
        // Lets the events posted by the change of theme be handled before the view is grabbed.
        QCoreApplication::processEvents();
        QVERIFY(list.view.grab().save(outputPath(u"station-tiles-dark.png"_s)));

        // The favicon widget in a header, beside the chips of a detail header.
        QWidget header;
        buildNeuTheme(NeuTokens::builtIn(), Brightness::light).applyTo(&header);
        auto *favicon = new StationFavicon(*rig.registry, 72, &header);
        favicon->move(16, 16);
        favicon->setUrl(paradise.favicon);
        auto *chips = new StationTagChips(&header);
        chips->setRowAlignment(Qt::AlignHCenter);
        chips->setTags({u"eclectic"_s, u"rock"_s, u"indie"_s, u"alternative"_s, u"world"_s, u"chill"_s});
        // The favicon takes 16 to 88, and 16 px more gives 104. The chips end at 324, which leaves
        // 16 px of a header 340 wide.
        chips->setGeometry(104, 16, 220, chips->heightForWidth(220));
        // At least 16 + 72 + 16 = 104 px for the favicon, or more if the chips wrap into a taller
        // block.
        header.resize(340, std::max(104, chips->height() + 32));
        header.show();
        QVERIFY(QTest::qWaitForWindowExposed(&header));
        // A new size of a known image comes from the disk cache.
        QTRY_COMPARE(ready.count(), 2);
        // The second ready signal was for the 72 px size. Counting the requests shows that the
        // peer was still asked for this picture just once.
        int fetched = 0;
        for (const RecordedRequest &request : rig.peer.requests())
            fetched += request.path == u"/paradise.png"_s ? 1 : 0;
        QCOMPARE(fetched, 1);
        QVERIFY(header.grab().save(outputPath(u"station-header-light.png"_s)));
    }
};

QTEST_MAIN(TestStationWidgets)
#include "tst_stationwidgets.moc"
