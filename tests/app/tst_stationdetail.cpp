#include "app/shellfixture.h"
#include "components/busyring.h"
#include "components/imageloader.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neuchip.h"
#include "components/neuiconbutton.h"
#include "components/paginatedlistview.h"
#include "components/stationtagchips.h"
#include "components/stationtile.h"
#include "models/placenode.h"
#include "providers/mystationsproviders.h"
#include "providers/radioproviders.h"
#include "screens/placescreen.h"
#include "screens/placetitle.h"
#include "screens/placetree.h"
#include "screens/stationcollectionscreen.h"
#include "screens/stationdetailheader.h"
#include "screens/stationdetailscreen.h"
#include "screens/stationeditscreen.h"
#include "screens/stationsearchresults.h"
#include "screens/topvotedlist.h"
#include "support/awaittask.h"
#include "theme/neucolors.h"

#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace Qt::Literals::StringLiterals;

namespace {

RadioStation station(const QString &id, const QString &name)
{
    RadioStation s;
    s.stationuuid = id;
    s.name = name;
    s.url = u"http://127.0.0.1:9/"_s + id;
    return s;
}

// Reduces stations to their ids, keeping order and duplicates, so that a queue can be compared in
// one QCOMPARE and a mismatch prints readable text.
QStringList ids(const QList<RadioStation> &stations)
{
    QStringList out;
    for (const RadioStation &s : stations)
        out << s.stationuuid;
    return out;
}

// Encodes a 64 by 64 image in memory, with the left half in one colour and the right half in the
// other. The result is the raw PNG data, ready to be the body of a scripted reply.
QByteArray pngOf(const QColor &left, const QColor &right)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(left);
    // The painter is a temporary that ends with this statement. It must be gone before the image
    // is saved, since an image should not be read while a painter is still active on it.
    QPainter(&image).fillRect(32, 0, 32, 64, right);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Searches all descendants, not just direct children, and gives null when none has that type and
// object name. Tests rely on the null to check that an optional label is absent rather than empty.
template <class T> T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// The application window, on the scripted backend, with pages pushed on its navigator.
struct Rig {
    // Declared before the window because the window is built from this fixture's registry. Members
    // are destroyed in reverse order, so the window also goes before the registry it refers to.
    Fixture f;
    OrvaneApp app;

    explicit Rig(QSize size = QSize(900, 700)) : app(*f.registry)
    {
        app.resize(size);
        app.show();
        // Keyboard focus only moves inside the active window. Without this the tests that wait for
        // QApplication::focusWidget() would time out.
        QApplication::setActiveWindow(&app);
    }

    Navigator *navigator() const { return app.navigator(); }
    // Reads the player state afresh at each call, so it can stand inside a QTRY macro and see
    // changes between polls.
    PlayerState player() const { return f.registry->read(audioPlayerProvider); }

    // Goes through the same openStationDetail() call that takes a registry, a navigator, a station
    // and a queue, and then picks up whatever page is on top. The result is null if that page is
    // not a detail page.
    StationDetailScreen *open(const RadioStation &shown, const QList<RadioStation> &queue)
    {
        openStationDetail(*f.registry, app.navigator(), shown, queue);
        return qobject_cast<StationDetailScreen *>(app.navigator()->top());
    }

    // The detail page on top, once one is there.
    StationDetailScreen *detailOnTop() const { return qobject_cast<StationDetailScreen *>(app.navigator()->top()); }
};

// Creates the directory, parents included, before handing out the path, because QPixmap::save()
// fails when the directory does not exist.
QString outputPath(const QString &name)
{
    QDir dir(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
    dir.mkpath(u"."_s);
    return dir.filePath(name);
}

QPoint rowTextPoint(QAbstractItemView *view, const QModelIndex &index)
{
    // Left of the button, on the row's text.
    const QRect r = view->visualRect(index);
    // The point is in viewport coordinates, as visualRect() returns them, so clicks made with it
    // have to be sent to the view's viewport and not to the view. The offset from the left edge
    // starts from the favicon's width, which lands the click beyond the icon.
    return QPoint(r.left() + StationTile::kFaviconSize + 60, r.center().y());
}

} // namespace

class TestStationDetail : public QObject {
    Q_OBJECT
    QTemporaryDir m_cacheHome;

private Q_SLOTS:
    // Qt Test runs this once before the first test function, so the variable is set before any
    // fixture exists. The temporary directory is a member so that it lasts as long as the test
    // object and is removed with it.
    void initTestCase()
    {
        // Favicons are cached on disk; not in the user's cache.
        QVERIFY(m_cacheHome.isValid());
        qputenv("XDG_CACHE_HOME", m_cacheHome.path().toUtf8());
    }

    // Each row names the station and the texts the header should derive from it. An empty place,
    // info or tag list means that the widget for it should not exist at all.
    void headerLines_data()
    {
        QTest::addColumn<RadioStation>("shown");
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<bool>("description");

        RadioStation full = station(u"f"_s, u"Radio Bavaria"_s);
        full.city = u"Munich"_s;
        full.region = u"Bavaria"_s;
        full.country = u"Germany"_s;
        full.bitrate = 128;
        full.codec = u"MP3"_s;
        full.tags = u"jazz,news"_s;
        full.description = u"Public radio from the south."_s;
        // Place parts run from city to country joined by commas, bitrate comes before codec with a
        // middle dot between them, and the comma-separated tag text becomes two chips.
        QTest::newRow("catalogue station")
            << full << false << u"Munich, Bavaria, Germany"_s << QString::fromUtf8("128 kbps \u00b7 MP3")
            << QStringList{u"jazz"_s, u"news"_s} << true;

        RadioStation own = station(u"o"_s, u"Kitchen"_s);
        // The version is what sets this station apart from the catalogue rows, and it is the row
        // that expects the own-station label. All other optional fields stay empty, so no further
        // line may appear.
        own.version = u"3"_s;
        QTest::newRow("own station, nothing known") << own << true << QString() << QString() << QStringList() << false;

        // With just one of codec and bitrate known, the info line must hold that part alone,
        // without the separating dot. The next row checks the other half, where 64 becomes "64
        // kbps". The country alone also has to make a place line without stray commas.
        RadioStation codecOnly = station(u"c"_s, u"Codec"_s);
        codecOnly.codec = u"AAC"_s;
        codecOnly.country = u"France"_s;
        QTest::newRow("codec only") << codecOnly << false << u"France"_s << u"AAC"_s << QStringList() << false;

        RadioStation bitrateOnly = station(u"b"_s, u"Bitrate"_s);
        bitrateOnly.bitrate = 64;
        QTest::newRow("bitrate only") << bitrateOnly << false << QString() << u"64 kbps"_s << QStringList() << false;
    }
    void headerLines()
    {
        QFETCH(RadioStation, shown);
        QFETCH(bool, own);
        QFETCH(QString, place);
        QFETCH(QString, info);
        QFETCH(QStringList, tags);
        QFETCH(bool, description);
        Fixture f;
        StationDetailHeader header(*f.registry, shown, {});
        header.resize(600, 400);
        header.show();

        QCOMPARE(child<QLabel>(&header, "detailName")->text(), shown.name);
        QCOMPARE(child<QLabel>(&header, "detailOwn") != nullptr, own);
        if (own)
            QCOMPARE(child<QLabel>(&header, "detailOwn")->text(), u"Your station"_s);
        // Compares existence with existence: the link must be there exactly when a place is
        // expected. The text is looked at afterwards, and only if there is a link to read it from.
        QCOMPARE(header.placeLink() != nullptr, !place.isEmpty());
        if (header.placeLink())
            QCOMPARE(header.placeLink()->text(), place);
        auto *infoLabel = child<QLabel>(&header, "detailInfo");
        QCOMPARE(infoLabel != nullptr, !info.isEmpty());
        if (infoLabel)
            QCOMPARE(infoLabel->text(), info);
        // The static function is checked as well as the label, since it also has to give an empty
        // string for a station where no label is made.
        QCOMPARE(StationDetailHeader::infoLine(shown), info);
        auto *chips = child<StationTagChips>(&header, "detailTags");
        // A missing chips widget counts as an empty tag list, so the rows without tags pass
        // whether the header leaves the widget out or makes an empty one.
        QCOMPARE(chips ? chips->tags() : QStringList(), tags);
        QCOMPARE(child<QLabel>(&header, "detailDescription") != nullptr, description);
        QCOMPARE(child<QLabel>(&header, "detailMoreLikeThis")->text(), u"More like this"_s);
    }

    void playAndStopFollowThePlayerWithTheScreensQueue()
    {
        Rig rig;
        const QList<RadioStation> queue{station(u"a"_s, u"Alpha"_s), station(u"b"_s, u"Beta"_s),
                                        station(u"c"_s, u"Gamma"_s)};
        // The middle station of three is opened so that there is a next one in the queue to skip
        // to later in the test.
        StationDetailScreen *screen = rig.open(queue.at(1), queue);
        QVERIFY(screen);
        QPushButton *play = screen->header()->playButton();
        auto *busy = play->findChild<BusyRing *>();
        QTRY_VERIFY(play->isVisible());
        QCOMPARE(play->text(), u"Play"_s);
        QVERIFY(!busy->isVisible());

        QTest::mouseClick(play, Qt::LeftButton);
        // The engine pointer is tested before it is used because this condition is polled from the
        // moment of the click, when there may be no engine yet.
        QTRY_VERIFY(rig.f.engine && !rig.f.engine->urls.isEmpty());
        QCOMPARE(rig.f.engine->urls.constLast(), QUrl(u"http://127.0.0.1:9/b"_s));
        // The scripted load stays pending until completeLoad() is called, so the loading state
        // holds still while the button is examined.
        QCOMPARE(rig.player().status, PlayStatus::loading);
        // While it starts, only the progress indicator shows; pressing the button then stops.
        QVERIFY(busy->isVisible());
        QVERIFY(play->text().isEmpty());
        // The button has no text while the ring is shown, so the accessible name is what still
        // says that a press will stop.
        QCOMPARE(play->accessibleName(), u"Stop"_s);

        // Reaching the playing state takes two steps. Finishing the load leads the player to call
        // play on the engine, and only the engine's own report of being ready and playing then
        // moves the status on from loading.
        rig.f.engine->completeLoad();
        QTRY_VERIFY(rig.f.engine->calls.contains(u"play"_s));
        rig.f.engine->report(true, ProcessingState::ready);
        QTRY_COMPARE(rig.player().status, PlayStatus::playing);
        QCOMPARE(play->text(), u"Stop"_s);
        QVERIFY(!busy->isVisible());

        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_COMPARE(rig.player().status, PlayStatus::stopped);
        QCOMPARE(play->text(), u"Play"_s);

        // The player gets the screen's queue: skipping from here moves to the next station of the list.
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_COMPARE(rig.player().status, PlayStatus::loading);
        QVERIFY(rig.f.registry->owner(audioPlayerProvider)->canSkip());
        // Beta is at index 1 of the queue, so one skip must reach index 2, Gamma, whose URL ends
        // in "c". A player that had been given only the opened station would have nowhere to go.
        rig.f.registry->owner(audioPlayerProvider)->skipToNext();
        QTRY_COMPARE(rig.f.engine->urls.constLast(), QUrl(u"http://127.0.0.1:9/c"_s));
        // Another station playing leaves this one's button on play.
        QTRY_COMPARE(rig.player().station->stationuuid, u"c"_s);
        QCOMPARE(play->text(), u"Play"_s);
    }

    // The list is given a current row first, so that an Enter key slipping past the button would
    // have something to open. Playing "b" with the detail page still on top shows that the key was
    // used by the button alone.
    void enterOnThePlayButtonPlaysInsteadOfOpeningTheCurrentRow()
    {
        Rig rig;
        rig.f.peer.route("GET", u"/api/radio/stations/b/similar"_s,
                         ScriptedReply::json(200, stationsJson({station(u"x"_s, u"Xray"_s)})));
        StationDetailScreen *screen = rig.open(station(u"b"_s, u"Beta"_s), {});
        PaginatedListView *list = screen->list();
        QTRY_COMPARE(list->itemCount(), 1);
        // Items and model rows are numbered differently because the header takes up a row of the
        // list. rowOfItem() turns item 0 into the row it really has.
        list->setCurrentIndex(list->rowsModel()->index(list->rowOfItem(0)));
        QPushButton *play = screen->header()->playButton();
        play->setFocus();
        // Focus is waited for before the key is sent. Otherwise the test could pass or fail
        // depending on which widget happened to be focused.
        QTRY_COMPARE(QApplication::focusWidget(), play);
        QTest::keyClick(play, Qt::Key_Return);
        QTRY_VERIFY(rig.player().station.has_value());
        QCOMPARE(rig.player().station->stationuuid, u"b"_s);
        QCOMPARE(rig.navigator()->top(), screen);
    }

    // The station carries the country and region codes as well as their names, and the page it
    // leads to should be titled with the city and have the region and country as its trail.
    void placeLineOpensThePlace()
    {
        Rig rig;
        RadioStation munich = station(u"m"_s, u"Radio Munich"_s);
        munich.countrycode = u"DE"_s;
        munich.country = u"Germany"_s;
        munich.iso31662 = u"DE-BY"_s;
        munich.region = u"Bavaria"_s;
        munich.city = u"Munich"_s;
        StationDetailScreen *screen = rig.open(munich, {});
        QPushButton *link = screen->header()->placeLink();
        QVERIFY(link);
        QTRY_VERIFY(link->isVisible());

        // By mouse, then by keyboard.
        for (bool keyboard : {false, true}) {
            // Both passes use the same link, so the second one also shows that the detail page
            // still works after a page above it has been opened and popped.
            if (keyboard) {
                link->setFocus();
                QTRY_COMPARE(QApplication::focusWidget(), link);
                QTest::keyClick(link, Qt::Key_Return);
            } else {
                QTest::mouseClick(link, Qt::LeftButton);
            }
            auto *place = qobject_cast<PlaceScreen *>(rig.navigator()->top());
            QVERIFY2(place, keyboard ? "Enter" : "click");
            auto *title = place->findChild<PlaceTitle *>();
            QVERIFY(title);
            QCOMPARE(title->title(), u"Munich"_s);
            // The expected trail goes from the nearer place to the wider one, Bavaria before
            // Germany. It is built with the title's own joinTrail(), so the test does not depend
            // on the separator used.
            QCOMPARE(title->subtitle(), PlaceTitle::joinTrail({u"Bavaria"_s, u"Germany"_s}));
            rig.navigator()->pop();
            QCOMPARE(rig.navigator()->top(), screen);
        }
    }

    void tagChipOpensTheTagList()
    {
        Rig rig;
        RadioStation tagged = station(u"t"_s, u"Tagged"_s);
        tagged.tags = u"jazz,smooth jazz"_s;
        StationDetailScreen *screen = rig.open(tagged, {});
        auto *chips = child<StationTagChips>(screen, "detailTags");
        QVERIFY(chips);
        QTRY_VERIFY(chips->chips().at(1)->isVisible());
        // Forgets the requests made while the page was opening, so that the search below can only
        // find one that followed the click.
        rig.f.peer.clearRequests();
        QTest::mouseClick(chips->chips().at(1), Qt::LeftButton);

        auto *collection = qobject_cast<StationCollectionScreen *>(rig.navigator()->top());
        QVERIFY(collection);
        QCOMPARE(collection->findChild<PlaceTitle *>()->title(), u"smooth jazz"_s);
        // The decoded path is compared because the tag contains a space, which is percent-encoded
        // in the request itself. The lambda scans the whole record at each poll, as other requests
        // may arrive before or after the one looked for.
        QTRY_VERIFY([&] {
            for (const RecordedRequest &r : rig.f.peer.requests())
                if (r.decodedPath() == u"/api/radio/stations/bytag/smooth jazz"_s)
                    return true;
            return false;
        }());
        rig.navigator()->pop();

        // Enter on a chip does the same.
        QTRY_COMPARE(rig.navigator()->top(), screen);
        // Chip 0 is used here and chip 1 above, so the second page's title, "jazz" instead of
        // "smooth jazz", cannot be a leftover from the first.
        chips->chips().at(0)->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), chips->chips().at(0));
        QTest::keyClick(chips->chips().at(0), Qt::Key_Return);
        collection = qobject_cast<StationCollectionScreen *>(rig.navigator()->top());
        QVERIFY(collection);
        QCOMPARE(collection->findChild<PlaceTitle *>()->title(), u"jazz"_s);
    }

    // Checks the request for the similar list as well as what its rows do. The opened page gets an
    // empty queue, so a queue of x and y on the next page can only have come from the similar
    // stations.
    void similarStationsLoadAndOpenTheirOwnDetail()
    {
        Rig rig;
        const QList<RadioStation> similar{station(u"x"_s, u"Xray"_s), station(u"y"_s, u"Yankee"_s)};
        rig.f.peer.route("GET", u"/api/radio/stations/b/similar"_s, ScriptedReply::json(200, stationsJson(similar)));
        StationDetailScreen *screen = rig.open(station(u"b"_s, u"Beta"_s), {});
        PaginatedListView *list = screen->list();
        QTRY_COMPARE(list->itemCount(), 2);
        const RecordedRequest *asked = nullptr;
        for (const RecordedRequest &r : rig.f.peer.requests())
            if (r.path == u"/api/radio/stations/b/similar"_s)
                asked = &r;
        QVERIFY(asked);
        QCOMPARE(asked->method, QByteArray("GET"));
        // The first page of the list asks for 20 stations from offset 0. The reply holds two,
        // which is all the list should then show.
        QCOMPARE(asked->queryValue(u"limit"_s), u"20"_s);
        QCOMPARE(asked->queryValue(u"offset"_s), u"0"_s);

        // A click on a row opens that station, with the similar stations as its queue.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          rowTextPoint(list, list->rowsModel()->index(list->rowOfItem(1))));
        StationDetailScreen *next = rig.detailOnTop();
        QVERIFY(next && next != screen);
        QCOMPARE(next->station().stationuuid, u"y"_s);
        // The queue is the whole similar list in its own order, not just the part from the clicked
        // row on: clicking "y" still gives x, y.
        QCOMPARE(ids(next->queue()), (QStringList{u"x"_s, u"y"_s}));
        rig.navigator()->pop();

        // Enter on the current row does the same.
        QTRY_COMPARE(rig.navigator()->top(), screen);
        // The list itself needs the focus here, in contrast to the play button test, because Enter
        // is meant to act on its current row.
        list->setFocus();
        list->setCurrentIndex(list->rowsModel()->index(list->rowOfItem(0)));
        QTest::keyClick(list, Qt::Key_Return);
        next = rig.detailOnTop();
        QVERIFY(next && next != screen);
        QCOMPARE(next->station().stationuuid, u"x"_s);
    }

    void noSimilarStationsSaySo()
    {
        Rig rig;
        rig.f.peer.route("GET", u"/api/radio/stations/b/similar"_s, ScriptedReply::json(200, "[]"));
        StationDetailScreen *screen = rig.open(station(u"b"_s, u"Beta"_s), {});
        QLabel *message = nullptr;
        // The label is looked up anew at each poll and kept once found, since it does not exist
        // until the empty reply has been handled.
        QTRY_VERIFY((message = screen->list()->findChild<QLabel *>(u"emptyMessage"_s)) != nullptr);
        QCOMPARE(message->text(), u"No similar stations found"_s);
        // The header stays above the message.
        QVERIFY(screen->header()->isVisible());
    }

    void longTextsWrapInsideTheHeader_data()
    {
        // Each row sets the tags and whether the similar stations arrive. Without an arrival there
        // is no later change in the list that could correct a wrongly measured header row.
        QTest::addColumn<QString>("tags");
        QTest::addColumn<bool>("listLoads");
        QTest::newRow("text only") << QString() << true;
        QTest::newRow("text and tags") << u"community,valleys,folk,talk,news,local,weather,sport,classics,oldies"_s
                                       << true;
        // Nothing arrives to lay the list out again: the first measure has to be right.
        QTest::newRow("similar stations still loading") << u"community,valleys,folk"_s << false;
    }
    void longTextsWrapInsideTheHeader()
    {
        QFETCH(QString, tags);
        QFETCH(bool, listLoads);
        Rig rig(QSize(900, 700));
        RadioStation wordy =
            station(u"w"_s, u"The Extremely Long Named Community Broadcasting Station of the Valleys"_s);
        // Twelve copies of the sentence make a description that needs several lines even at the
        // wide size, so a height measured for unwrapped text would be plainly too small.
        wordy.description =
            QStringList(12, u"A station with a great deal to say about itself and its music."_s).join(u' ');
        wordy.tags = tags;
        // The hanging reply leaves the request open, which keeps the list in its loading state for
        // the rest of the test.
        rig.f.peer.route("GET", u"/api/radio/stations/w/similar"_s,
                         listLoads ? ScriptedReply::json(200, stationsJson({station(u"x"_s, u"Xray"_s)}))
                                   : ScriptedReply::hanging());
        StationDetailScreen *screen = rig.open(wordy, {});
        PaginatedListView *list = screen->list();
        // The list settles first: nothing but the width changes below.
        if (listLoads)
            QTRY_COMPARE(list->itemCount(), 1);
        else
            QVERIFY(rig.f.peer.waitForRequests(1));
        // The header spans the row, and the row gives it all the height its wrapped text needs: nothing is squeezed.
        StationDetailHeader *header = screen->header();
        auto *more = child<QLabel>(screen, "detailMoreLikeThis");
        // Maps the header into viewport coordinates so it can be compared with the row's
        // rectangle, then asks whether its height is enough for its text at the present width. The
        // heading below the tags must be visible too, as it would be the first thing lost in a row
        // that is too short. Everything is measured again at each poll.
        const auto headerHasItsRoom = [&] {
            const QRect row = list->visualRect(list->rowsModel()->index(0));
            const QRect shown(header->mapTo(list->viewport(), QPoint(0, 0)), header->size());
            return more->isVisible() && shown == row && header->height() >= header->heightForWidth(header->width());
        };
        QTRY_VERIFY(headerHasItsRoom());
        // Taken only after the wide layout has settled. A height read earlier could be too small
        // and would make the comparison after narrowing pass for the wrong reason.
        const int wideHeight = header->height();

        // Narrower, the text takes more lines and the row grows with it.
        rig.app.resize(420, 700);
        QTRY_VERIFY(header->height() > wideHeight);
        QTRY_VERIFY(headerHasItsRoom());
        // The title keeps to one line.
        auto *title = screen->findChild<PlaceTitle *>()->findChild<QLabel *>(u"placeTitleText"_s);
        // U+2026 is the ellipsis character, so the title has been shortened to fit instead of
        // being wrapped like the header's texts.
        QVERIFY(title->text().endsWith(QChar(0x2026)));
    }

    void stationListsOpenTheDetail_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("collection") << u"collection"_s;
        QTest::newRow("search results") << u"search"_s;
        QTest::newRow("top voted") << u"top voted"_s;
    }
    // Runs the same three actions on three kinds of list: a click on the text, Enter on the
    // current row and a click on the row's button. The first two must open the detail page without
    // starting playback, the last must play without leaving the list.
    void stationListsOpenTheDetail()
    {
        QFETCH(QString, kind);
        Rig rig;
        const QList<RadioStation> stations{station(u"a"_s, u"Alpha"_s), station(u"b"_s, u"Beta"_s)};
        // All three paths give the same two stations, so the checks below need not know which kind
        // of list they are looking at.
        for (const QString &path : {u"/api/radio/stations/bytag/jazz"_s, u"/api/radio/stations/search"_s,
                                    u"/api/radio/stations/topvote/50"_s})
            rig.f.peer.route("GET", path, ScriptedReply::json(200, stationsJson(stations)));
        QAbstractItemView *view = nullptr;
        QWidget *page = nullptr;
        if (kind == u"collection") {
            auto *collection =
                new StationCollectionScreen(*rig.f.registry, u"jazz"_s, stationsByTagProvider(u"jazz"_s));
            page = collection;
            view = collection->list();
        } else if (kind == u"search") {
            // The scripted reply does not depend on the query. Both stations are therefore listed,
            // even though Beta does not contain "alp".
            rig.f.registry->set(searchQueryProvider, u"alp"_s);
            auto *results = new StationSearchResults(*rig.f.registry);
            page = results;
            view = results->list();
        } else {
            auto *top = new TopVotedList(*rig.f.registry);
            page = top;
            view = top->list();
        }
        rig.navigator()->push(page);
        QTRY_COMPARE(view->model()->rowCount() > 0 && view->isVisible(), true);
        // Hides the difference between the two sorts of view. In a PaginatedListView an item's row
        // has to be asked for, in any other view the item number is the row number.
        const auto itemIndex = [view](int item) {
            auto *paged = qobject_cast<PaginatedListView *>(view);
            return view->model()->index(paged ? paged->rowOfItem(item) : item, 0);
        };
        // A valid index is not enough, because a row may exist before it has a station. Clicking
        // too early would open nothing.
        QTRY_VERIFY(itemIndex(1).isValid() && itemIndex(1).data(StationTile::kStationRole).isValid());

        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowTextPoint(view, itemIndex(1)));
        StationDetailScreen *detail = rig.detailOnTop();
        QVERIFY(detail);
        QCOMPARE(detail->station().stationuuid, u"b"_s);
        QCOMPARE(ids(detail->queue()), (QStringList{u"a"_s, u"b"_s}));
        // The player still has no station at this point, which shows that opening a page does not
        // start anything.
        QVERIFY(!rig.player().station);
        rig.navigator()->pop();

        QTRY_COMPARE(rig.navigator()->top(), page);
        view->setFocus();
        view->setCurrentIndex(itemIndex(0));
        QTest::keyClick(view, Qt::Key_Return);
        detail = rig.detailOnTop();
        QVERIFY(detail);
        QCOMPARE(detail->station().stationuuid, u"a"_s);
        rig.navigator()->pop();

        // The row's button still plays.
        QTRY_COMPARE(rig.navigator()->top(), page);
        // The button is not a widget that could be clicked directly. Its place is worked out from
        // the row's rectangle by the tile's own buttonRect(), so the test follows any change in
        // the layout.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          StationTile::buttonRect(view->visualRect(itemIndex(1))).center());
        QTRY_VERIFY(rig.player().station.has_value());
        QCOMPARE(rig.player().station->stationuuid, u"b"_s);
        QCOMPARE(rig.navigator()->top(), page);
    }

    // A region's tree shows two station lists at once: a row opens with its own list as the queue, by mouse and by
    // Enter, whichever row was drawn last.
    void placeTreeRowsOpenWithTheirOwnList()
    {
        Rig rig;
        const QList<RadioStation> city{station(u"m1"_s, u"Munich One"_s), station(u"m2"_s, u"Munich Two"_s)};
        const QList<RadioStation> other{station(u"o1"_s, u"Other One"_s), station(u"o2"_s, u"Other Two"_s)};
        // One path serves both lists and the city in the query decides which: "-" gets the other
        // stations, any other value gets the Munich ones. The lists are captured by reference and
        // so must stay alive as long as the route may be used.
        rig.f.peer.route("GET", u"/api/radio/stations/byplace"_s, [&](const RecordedRequest &r) {
            return ScriptedReply::json(200, stationsJson(r.queryValue(u"city"_s) == u"-"_s ? other : city));
        });
        PlaceNode node;
        node.name = u"Bavaria"_s;
        node.stationcount = 9;
        node.other = 2;
        for (const char *name : {"munich", "nuremberg"}) {
            PlaceChild c;
            c.city = QString::fromLatin1(name);
            c.name = QString::fromLatin1(name);
            c.stationcount = 2;
            node.children << c;
        }
        // The place has a country and a region but no city, which is what makes it a region's tree
        // with the cities as children.
        auto *tree = new PlaceTree(*rig.f.registry, PlaceRef{u"DE"_s, u"DE-BY"_s, std::nullopt}, node, u"Bavaria"_s,
                                   {u"Germany"_s});
        rig.navigator()->push(tree);
        // Munich is the first child given above. Its stations are then waited for among the rows,
        // next to those of the other list.
        tree->activate(0);
        // Finds a station's present row, or -1 if it is not there. Rows shift as lists load, so
        // the tests ask again each time instead of keeping a number. The kind is checked first
        // because rows of other kinds have no station worth comparing.
        const auto rowOf = [tree](const QString &id) {
            for (int i = 0; i < static_cast<int>(tree->rows().size()); ++i)
                if (tree->rows()[static_cast<size_t>(i)].kind == PlaceTree::RowKind::station &&
                    tree->rows()[static_cast<size_t>(i)].station.stationuuid == id)
                    return i;
            return -1;
        };
        // Waits for the last station of each list, so both are complete. The comparison also fixes
        // their order: the other list stands below the city's, and a missing o2 gives -1 and keeps
        // the wait going.
        QTRY_VERIFY(rowOf(u"m2"_s) > 0 && rowOf(u"o2"_s) > rowOf(u"m2"_s));

        QListView *view = tree->view();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          rowTextPoint(view, view->model()->index(rowOf(u"o1"_s), 0)));
        StationDetailScreen *detail = rig.detailOnTop();
        QVERIFY(detail);
        QCOMPARE(detail->station().stationuuid, u"o1"_s);
        QCOMPARE(ids(detail->queue()), ids(other));
        rig.navigator()->pop();
        QTRY_COMPARE(rig.navigator()->top(), tree);

        view->setFocus();
        // The row chosen is from the upper list while the bottom rows belong to the other one. If
        // the queue were taken from the last painted row, it would be o1, o2 and the check at the
        // end would fail.
        view->setCurrentIndex(view->model()->index(rowOf(u"m2"_s), 0));
        // Every row painted, the last from the other list.
        view->viewport()->repaint();
        QTest::keyClick(view, Qt::Key_Return);
        detail = rig.detailOnTop();
        QVERIFY(detail);
        QCOMPARE(detail->station().stationuuid, u"m2"_s);
        QCOMPARE(ids(detail->queue()), ids(city));
    }

    // An own station: Edit and Delete; an edit shows at once; delete asks, removes and closes; a failure stays.
    void ownStationEditAndDelete()
    {
        Rig rig;
        rig.f.signIn();
        RadioStation mine = station(u"m1"_s, u"Mine"_s);
        mine.version = u"1"_s;
        // Plays the part of the server's stored list. The routes below capture it by reference and
        // change it, so a later GET returns what the edit or the delete left behind.
        QByteArray list = stationsJson({mine});
        rig.f.peer.route("GET", u"/api/my-stations"_s,
                         [&list](const RecordedRequest &) { return ScriptedReply::json(200, list); });
        // The own list must be loaded before any page is opened, because the pages below are
        // expected to compare their station with it.
        awaitTask(rig.f.registry->owner(myStationsProvider)->load());
        // A catalogue station is not in the user's list and has no edit button, even with the user
        // signed in.
        QVERIFY(!rig.open(station(u"c1"_s, u"Catalogue"_s), {})->editButton());
        rig.navigator()->pop();

        // Opened from a stale copy, the screen shows the one in the user's list.
        RadioStation stale = mine;
        stale.name = u"Old name"_s;
        StationDetailScreen *screen = rig.open(stale, {mine});
        QCOMPARE(screen->station().name, u"Mine"_s);
        QVERIFY(screen->editButton() && screen->deleteButton());
        QTest::mouseClick(screen->editButton(), Qt::LeftButton);
        auto *edit = qobject_cast<StationEditScreen *>(rig.navigator()->top());
        QVERIFY(edit);
        edit->findChild<QLineEdit *>(u"_nameCtl"_s)->setText(u"Renamed"_s);
        // The request body is a single station. It becomes the only entry of the stored list,
        // wrapped in brackets to make a JSON array, and is also sent back as the reply.
        rig.f.peer.route("POST", u"/api/my-stations/m1"_s, [&list](const RecordedRequest &r) {
            list = '[' + r.body + ']';
            return ScriptedReply::json(200, r.body);
        });
        QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
        // Saving closes the edit page and uncovers the same detail page object, which then has to
        // take on the new name without being reopened.
        QTRY_COMPARE(rig.navigator()->top(), screen);
        QTRY_COMPARE(screen->station().name, u"Renamed"_s);
        QCOMPARE(screen->header()->findChild<QLabel *>(u"detailName"_s)->text(), u"Renamed"_s);

        // A failed delete leaves the screen where it is.
        rig.f.peer.route("DELETE", u"/api/my-stations/m1"_s, ScriptedReply::json(500, "{}"));
        QTest::mouseClick(screen->deleteButton(), Qt::LeftButton);
        auto *dialog = rig.app.findChild<QDialog *>(u"deleteStationDialog"_s);
        QVERIFY(dialog);
        QVERIFY(dialog->findChildren<QLabel *>().size() > 0);
        bool asked = false;
        // The question may be in any of the dialog's labels, so all are searched. It must show the
        // new name, "Renamed", which proves that the dialog uses the edited station.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            asked = asked || label->text() == u"Remove \"Renamed\"?"_s;
        QVERIFY(asked);
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"deleteStationConfirm"_s), Qt::LeftButton);
        // The message in the snack bar is the sign that the failure has been handled. Only after
        // that does it mean something that the page is still on top.
        QTRY_VERIFY(rig.app.messenger()->currentSnackBar());
        QCOMPARE(rig.navigator()->top(), screen);

        // Answers the same request with success from here on and empties the stored list, so a
        // reload after the delete finds nothing either.
        rig.f.peer.route("DELETE", u"/api/my-stations/m1"_s, [&list](const RecordedRequest &) {
            list = "[]";
            return ScriptedReply::json(200, "{}");
        });
        QTest::mouseClick(screen->deleteButton(), Qt::LeftButton);
        // Looks the dialog up again, since the pointer held so far belongs to the first attempt
        // and should not be used any more.
        QTRY_VERIFY((dialog = rig.app.findChild<QDialog *>(u"deleteStationDialog"_s)) != nullptr);
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"deleteStationConfirm"_s), Qt::LeftButton);
        QTRY_VERIFY(!qobject_cast<StationDetailScreen *>(rig.navigator()->top()));
        QVERIFY(rig.f.registry->read(myStationsProvider).requireValue().isEmpty());
    }

    // Saves three pictures of the page for people to look at: light while loading, dark while
    // playing, and dark in a narrow window. Pixels are not compared. The waits make sure that each
    // picture shows the state it is meant to show.
    void screenshots()
    {
        Rig rig(QSize(480, 760));
        ScriptedReply png;
        png.headers = {{"Content-Type", "image/png"}};
        png.body = pngOf(QColor(0x1e88e5), QColor(0xffb300));
        rig.f.peer.route("GET", u"/icon.png"_s, png);

        RadioStation shown =
            station(u"p"_s, u"Radio Paradise — Main Mix, eclectic commercial-free radio from California"_s);
        // The icon comes from the scripted backend, so it is fetched, decoded and drawn in the
        // usual way without any outside network.
        shown.favicon = rig.f.peer.url(u"/icon.png"_s).toString();
        shown.city = u"Paradise"_s;
        shown.region = u"California"_s;
        shown.country = u"United States"_s;
        shown.countrycode = u"US"_s;
        shown.iso31662 = u"US-CA"_s;
        shown.bitrate = 320;
        shown.codec = u"AAC"_s;
        shown.tags = u"eclectic,rock,indie,alternative,world,chill"_s;
        shown.description = u"Listener-supported, commercial-free radio mixing rock, world and electronica."_s;
        QList<RadioStation> similar;
        // The names are chosen to strain the rows: an ordinary one, a very short one, one too long
        // for the width, and one mixing Cyrillic and Japanese text. They are read as UTF-8 because
        // the last is not Latin-1.
        for (const auto &[id, name, country] :
             {std::tuple{"s1", "KEXP 90.3 FM", "United States"}, std::tuple{"s2", "FIP", "France"},
              std::tuple{"s3", "The Extremely Long Named Community Broadcasting Station of the Northern Valleys 24/7",
                         "United Kingdom of Great Britain and Northern Ireland"},
              std::tuple{"s4", "Радио Маяк — 日本のラジオ", "Russia"}}) {
            RadioStation s = station(QString::fromLatin1(id), QString::fromUtf8(name));
            s.country = QString::fromUtf8(country);
            similar << s;
        }
        rig.f.peer.route("GET", u"/api/radio/stations/p/similar"_s, ScriptedReply::json(200, stationsJson(similar)));
        const std::shared_ptr<ImageLoader> loader = rig.f.registry->read(imageLoaderProvider);
        // The spy is connected before the page is opened. Connected later, it could miss the
        // signal and the wait below would time out.
        QSignalSpy ready(loader.get(), &ImageLoader::imageReady);
        StationDetailScreen *screen = rig.open(shown, similar);
        QTRY_COMPARE(screen->list()->itemCount(), 4);
        // The station starts: its button shows the progress indicator.
        QTest::mouseClick(screen->header()->playButton(), Qt::LeftButton);
        // With the load left pending, the progress ring stays up long enough for the first picture
        // to be taken.
        QTRY_VERIFY(rig.f.engine && rig.f.engine->hasPendingLoad());
        QTRY_VERIFY(screen->header()->playButton()->findChild<BusyRing *>()->isVisible());
        // The favicon is decoded off the UI thread.
        QTRY_VERIFY(ready.count() > 0);
        QVERIFY(rig.app.grab().save(outputPath(u"detail-light.png"_s)));
        // Playing, in the dark theme.
        rig.f.engine->completeLoad();
        QTRY_VERIFY(rig.f.engine->calls.contains(u"play"_s));
        rig.f.engine->report(true, ProcessingState::ready);
        QTRY_COMPARE(rig.player().status, PlayStatus::playing);
        rig.f.store()->setThemeMode(ThemeMode::dark);
        // The switch of theme is taken as done once the window's paper colour equals that of the
        // built-in dark set. Taking the picture straight after setThemeMode() could catch the old
        // colours.
        QTRY_COMPARE(NeuColors::of(&rig.app).paper, NeuColors::of(NeuTokens::builtIn(), Brightness::dark).paper);
        QVERIFY(rig.app.grab().save(outputPath(u"detail-dark.png"_s)));

        // Narrowed, the header wraps to more lines and the similar stations move down below it.
        rig.app.resize(340, 760);
        PaginatedListView *list = screen->list();
        const QModelIndex firstItem = list->rowsModel()->index(list->rowsModel()->firstItemRow());
        // Gives the header's lower edge in viewport coordinates, the same ones visualRect() uses.
        // As a lambda it is worked out afresh at each poll while the narrowed layout settles.
        const auto headerBottom = [&]() {
            return screen->header()->mapTo(list->viewport(), QPoint(0, screen->header()->height())).y();
        };
        // The row of the first station must start at or below the header's end. If it never does,
        // the message gives both positions, which a plain failed condition would not.
        QTRY_VERIFY2(list->visualRect(firstItem).top() >= headerBottom(),
                     qPrintable(u"first station at %1, header ends at %2"_s.arg(list->visualRect(firstItem).top())
                                    .arg(headerBottom())));
        QVERIFY(rig.app.grab().save(outputPath(u"detail-narrow-dark.png"_s)));
    }
};

// Supplies main() with a QApplication, which the widgets need. The test class is declared in a
// .cpp file, so the generated moc code has to be included after it for its slots and meta-object
// to be found.
QTEST_MAIN(TestStationDetail)
#include "tst_stationdetail.moc"
