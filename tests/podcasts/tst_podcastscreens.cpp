// The podcast screens on a scripted backend: what the default view, the search view, a show's page and a feed
// preview list, how they follow the subscriptions and the player, what the add flows tell the user, and the keys
// that drive them. Also writes their screenshots.
#include "components/episoderow.h"
#include "components/fixedrowsview.h"
#include "components/imageloader.h"
#include "components/neuchip.h"
#include "components/neuiconbutton.h"
#include "components/paginatedlistview.h"
#include "components/podcastart.h"
#include "podcasts/podcastscreenrig.h"
#include "providers/podcastproviders.h"
#include "quillet/components/appdrawer.h"
#include "screens/addfeeddialog.h"
#include "screens/homescreen.h"
#include "screens/podcastdetailheader.h"
#include "screens/podcastdetailscreen.h"
#include "screens/podcastlistparts.h"
#include "screens/podcastpreviewscreen.h"
#include "screens/podcastsscreen.h"
#include "screens/podcasttrendingsection.h"
#include "theme/neucolors.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace podcasttest;
using namespace std::chrono_literals;

using Marks = EpisodeRow::Marks;
using Mark = EpisodeRow::Mark;
using OptProgress = std::optional<EpisodeProgress>;
// Test data columns go through Qt's metatype system. QFETCH must name the same type as addColumn
// did, and the aliases keep the two in step.
Q_DECLARE_METATYPE(OptProgress)
Q_DECLARE_METATYPE(Marks)

namespace {

QStringList titles(const QList<Podcast> &shows)
{
    QStringList out;
    for (const Podcast &p : shows)
        out << p.title;
    return out;
}

// Reads the list's items, not its model rows: the view can hold other rows too, such as a header,
// which is why tests turn an item into a row with rowOfItem.
QStringList listed(const PaginatedListView *list)
{
    return titles(list->items<Podcast>());
}

// Reads the display text of each top-level row. A null view gives an empty list, so the function
// can be polled while a section or its rows do not exist yet.
QStringList rowTitles(const QAbstractItemView *view)
{
    QStringList out;
    if (!view)
        return out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out << view->model()->index(r, 0).data().toString();
    return out;
}

// The episode id is always "e", which is enough for EpisodeRow::marksFor. Where records are
// matched to episodes, the caller has to overwrite it, as the detail test does with "e1" and "e2".
EpisodeProgress progressOf(qint64 position, std::optional<qint64> duration, bool completed = false)
{
    EpisodeProgress p;
    p.episodeId = u"e"_s;
    p.positionSeconds = position;
    p.durationSeconds = duration;
    p.completed = completed;
    return p;
}

// Draws a two-coloured square with a white ring and encodes it as PNG. The ring reaches about 33
// pixels from the centre, so the corners keep the plain colours. Shown at 96 pixels, the point
// (20, 20) falls on about (25, 25) here, well inside the top colour.
QByteArray pngOf(const QColor &top, const QColor &bottom)
{
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(top);
    QPainter painter(&image);
    painter.fillRect(0, 60, 120, 60, bottom);
    painter.setPen(QPen(Qt::white, 6));
    painter.drawEllipse(QPoint(60, 60), 30, 30);
    // Ends painting before the image is encoded; the painter's destructor would only run when the
    // function returns.
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// The window on the scripted backend with the podcasts page open.
struct Rig {
    // Declared first so that it is destroyed last: the app is built on this fixture's registry and
    // must be gone before it.
    Fixture f;
    // Shared with the test, which keeps its own pointer. Changing a field later, such as the
    // subscriptions, changes what the peer answers from then on.
    std::shared_ptr<Backend> backend;
    std::unique_ptr<OrvaneApp> app;
    PodcastsScreen *screen = nullptr;

    // The order matters: routes and the session are in place before the app is built, so its first
    // requests already meet them. Backend fields that should hold from the start have to be set
    // before the Rig is constructed.
    explicit Rig(std::shared_ptr<Backend> b, bool signedIn = true, QSize size = QSize(900, 760)) : backend(std::move(b))
    {
        serve(f.peer, backend);
        if (signedIn)
            f.signIn();
        app = std::make_unique<OrvaneApp>(*f.registry);
        app->resize(size);
        app->show();
        // Focus checks read QApplication::focusWidget(), which is null while none of the
        // application's windows is active.
        QApplication::setActiveWindow(app.get());
    }

    // Also stores the screen that search() works on, so it has to run before any search. The
    // result is null if the route opened some other kind of page.
    PodcastsScreen *openPodcasts()
    {
        screen = qobject_cast<PodcastsScreen *>(app->navigator()->pushNamed(u"/podcasts"_s));
        return screen;
    }
    QWidget *top() const { return app->navigator()->top(); }
    // Null while the top page is of another type, so it can be polled until a navigation has
    // happened.
    template <class T> T *topAs() const { return qobject_cast<T *>(top()); }
    // Types into the search field and lets the debounce run out.
    void search(const QString &text)
    {
        screen->setSearching(true);
        screen->searchField()->setText(text);
        // The debounce runs on the fixture's clock, so moving that clock by exactly the debounce
        // time sends the text without any real waiting.
        f.clock->advance(PodcastsScreen::kSearchDebounce);
    }
    // Empty when no message is showing, which is how the tests check that one has gone.
    QString message() const { return snackText(*app); }
};

// The data carries the edge cases the tests need: s1 is both in the catalogue and trending, "Arts"
// is a category with nothing in it, some shows have no author or no episodes, and e3 has no date
// and lasts under a minute. Tests change the returned object before or after building a Rig.
std::shared_ptr<Backend> sampleBackend()
{
    auto b = std::make_shared<Backend>();
    b->catalogue = {show(u"s1"_s, u"The Lighthouse Hour"_s, u"Harbour Radio"_s, 12),
                    show(u"s2"_s, u"Kitchen Science Minute"_s, u"Ada Lab"_s, 40),
                    show(u"s3"_s, u"Plain News Weekly"_s, QString(), 3)};
    b->categories = {u"Arts"_s, u"News"_s, u"Science"_s};
    b->trending = {b->catalogue.at(0), show(u"t1"_s, u"Night Owls"_s, u"Owl Co"_s, 7),
                   show(u"t2"_s, u"Deep Water"_s, QString(), 0)};
    b->trendingByCategory.insert(u"News"_s, {b->catalogue.at(2)});
    b->trendingByCategory.insert(u"Arts"_s, {});
    b->episodes.insert(u"s1"_s, {episode(u"e1"_s, u"Storm season"_s, 3900, u"2026-06-01T23:30:00-05:00"_s),
                                 episode(u"e2"_s, u"Keepers"_s, 2520, u"2026-05-25T08:00:00Z"_s),
                                 episode(u"e3"_s, u"The lamp"_s, 59)});
    return b;
}

} // namespace

// Checks that depend on a reply poll with the QTRY_ macros; plain checks stand where the result
// has to be there at once. Swapping one for the other changes what is being tested.
class TestPodcastScreens : public QObject {
    Q_OBJECT
    QTemporaryDir m_cacheHome;

private Q_SLOTS:
    // Runs once before the first test, so the variable is set before any fixture could create an
    // image loader.
    void initTestCase()
    {
        // Artwork is cached on disk; not in the user's cache.
        QVERIFY(m_cacheHome.isValid());
        qputenv("XDG_CACHE_HOME", m_cacheHome.path().toUtf8());
    }

    void feedsAlreadyListedAreLeftOut_data()
    {
        QTest::addColumn<QList<Podcast>>("shows");
        QTest::addColumn<QList<Podcast>>("known");
        QTest::addColumn<QStringList>("kept");
        const Podcast a = show(u"a"_s, u"A"_s);
        const Podcast b = show(u"b"_s, u"B"_s);
        // Shares only the feed address with A: it has no show id and another title, so a match can
        // come from nothing but the feed.
        Podcast aElsewhere = show(QString(), u"A again"_s);
        aElsewhere.feedUrl = a.feedUrl;
        // Both sides of the last row hold this show with an empty address. A plain comparison
        // would call the two equal and drop it.
        Podcast noFeed = show(QString(), u"No feed"_s);
        noFeed.feedUrl.clear();
        QTest::newRow("nothing known") << QList<Podcast>{a, b} << QList<Podcast>{} << QStringList{u"A"_s, u"B"_s};
        QTest::newRow("same feed under another title")
            << QList<Podcast>{aElsewhere, b} << QList<Podcast>{a} << QStringList{u"B"_s};
        // The known shows are listed in the opposite order, so matching cannot depend on position.
        QTest::newRow("all known") << QList<Podcast>{a, b} << QList<Podcast>{b, a} << QStringList{};
        QTest::newRow("shows without a feed are never matched")
            << QList<Podcast>{noFeed} << QList<Podcast>{noFeed} << QStringList{u"No feed"_s};
    }
    void feedsAlreadyListedAreLeftOut()
    {
        QFETCH(QList<Podcast>, shows);
        QFETCH(QList<Podcast>, known);
        QFETCH(QStringList, kept);
        QCOMPARE(titles(withoutFeedsOf(shows, known)), kept);
    }

    // The rows pin the order of precedence. Playing beats completed, completed beats the plain
    // state, and a completed episode has no bar even at 500 of 1000. A bar needs a known duration
    // and more than 1 %: 10 of 1000 gives none, 20 of 1000 gives 0.02.
    void progressMarks_data()
    {
        QTest::addColumn<OptProgress>("progress");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<Marks>("marks");
        QTest::newRow("never played") << OptProgress() << false << Marks{Mark::notPlayed, {}};
        QTest::newRow("0.5 %: no bar") << OptProgress(progressOf(5, 1000)) << false << Marks{Mark::notPlayed, {}};
        QTest::newRow("1 %: no bar") << OptProgress(progressOf(10, 1000)) << false << Marks{Mark::notPlayed, {}};
        QTest::newRow("2 %: bar") << OptProgress(progressOf(20, 1000)) << false << Marks{Mark::notPlayed, 0.02};
        QTest::newRow("no duration: no bar")
            << OptProgress(progressOf(300, std::nullopt)) << false << Marks{Mark::notPlayed, {}};
        QTest::newRow("completed: check, no bar")
            << OptProgress(progressOf(500, 1000, true)) << false << Marks{Mark::completed, {}};
        QTest::newRow("playing and completed: equaliser")
            << OptProgress(progressOf(1000, 1000, true)) << true << Marks{Mark::playing, {}};
        QTest::newRow("playing half way: equaliser and bar")
            << OptProgress(progressOf(500, 1000)) << true << Marks{Mark::playing, 0.5};
        QTest::newRow("playing, never played") << OptProgress() << true << Marks{Mark::playing, {}};
    }
    void progressMarks()
    {
        QFETCH(OptProgress, progress);
        QFETCH(bool, playing);
        QFETCH(Marks, marks);
        const Marks got = EpisodeRow::marksFor(progress, playing);
        QCOMPARE(got.mark, marks.mark);
        // Presence is compared first, because a failed QCOMPARE leaves the function and the bar
        // below is then not read from an empty optional.
        QCOMPARE(got.bar.has_value(), marks.bar.has_value());
        if (marks.bar)
            QVERIFY(qFuzzyCompare(*got.bar, *marks.bar));
    }

    void episodeMetaLine_data()
    {
        QTest::addColumn<PodcastEpisode>("shown");
        QTest::addColumn<QString>("meta");
        // 23:30 at five hours behind UTC is already 04:30 on 2 June in UTC, so converting the
        // stamp would show the wrong day. The length 3900 s is one hour and five minutes, with the
        // minutes padded to "05".
        QTest::newRow("an offset time stamp keeps its own date")
            << episode(u"e"_s, u"t"_s, 3900, u"2026-06-01T23:30:00-05:00"_s)
            << QString::fromUtf8("2026-06-01 • 1h 05m");
        // Ten past midnight UTC is still 8 January in zones to the west, so this row fails if the
        // date is turned into local time. 2520 s are 42 minutes.
        QTest::newRow("UTC") << episode(u"e"_s, u"t"_s, 2520, u"2026-01-09T00:10:00Z"_s)
                             << QString::fromUtf8("2026-01-09 • 42m");
        // Minutes are rounded down, so 59 seconds show as "0m"; a length of zero, as in the next
        // row, is left out instead.
        QTest::newRow("length only") << episode(u"e"_s, u"t"_s, 59) << u"0m"_s;
        QTest::newRow("date only") << episode(u"e"_s, u"t"_s, 0, u"2025-12-31T12:00:00Z"_s) << u"2025-12-31"_s;
        QTest::newRow("nothing") << episode(u"e"_s, u"t"_s) << QString();
    }
    void episodeMetaLine()
    {
        QFETCH(PodcastEpisode, shown);
        QFETCH(QString, meta);
        QCOMPARE(EpisodeRow::metaLine(shown), meta);
    }

    // A missing author or a count of zero drops out together with the separator, so no part leaves
    // a dangling bullet. With both missing the line is empty.
    void rowSubtitles()
    {
        QCOMPARE(PodcastRow::subtitle(show(u"a"_s, u"A"_s, u"Ann"_s, 12)), QString::fromUtf8("Ann • 12 episodes"));
        QCOMPARE(PodcastRow::subtitle(show(u"a"_s, u"A"_s, u"Ann"_s, 0)), u"Ann"_s);
        QCOMPARE(PodcastRow::subtitle(show(u"a"_s, u"A"_s, QString(), 3)), u"3 episodes"_s);
        QCOMPARE(PodcastRow::subtitle(show(u"a"_s, u"A"_s)), QString());
    }

    // Without artwork, and when the artwork fails, the placeholder shows; a served image replaces it.
    void artworkAndPlaceholder()
    {
        Fixture f;
        f.peer.route(
            "GET", u"/art.png"_s,
            ScriptedReply(ScriptedReply::text(200, pngOf(Qt::blue, Qt::red))).withHeader("Content-Type", "image/png"));
        // Served with status 200, so the failure can only come from decoding the bytes, not from
        // the request.
        f.peer.route("GET", u"/broken.png"_s, ScriptedReply::text(200, "not an image"));
        PodcastArt none(*f.registry, QString(), 96);
        none.show();
        QVERIFY(!none.showsImage());
        // Kept as the reference for the broken artwork further down. Both widgets must have the
        // same size, or the two grabs could not be equal.
        const QImage placeholder = none.grab().toImage();
        // A faint square with the icon in the middle: the corner is tinted, the centre is darker than the corner.
        QVERIFY(placeholder.pixelColor(10, 10) != NeuColors::of(&none).paper);

        PodcastArt art(*f.registry, f.peer.baseUrl() + u"/art.png"_s, 96);
        art.show();
        QTRY_VERIFY(art.showsImage());
        QTRY_COMPARE(art.grab().toImage().pixelColor(20, 20), QColor(Qt::blue));

        PodcastArt broken(*f.registry, f.peer.baseUrl() + u"/broken.png"_s, 96);
        broken.show();
        broken.showsImage();
        // Waits until the loader has recorded the failure. A placeholder seen earlier could just
        // mean that the image was still on its way.
        QTRY_VERIFY(f.registry->read(imageLoaderProvider)->hasFailed(broken.url()));
        QVERIFY(!broken.showsImage());
        // Compares the whole picture, so a failed image has to look exactly like no image at all.
        QCOMPARE(broken.grab().toImage(), placeholder);
    }

    // Trending leaves out what the user follows; subscribing to a trending show moves it to "Subscribed" once the
    // list reloads, and the section goes when nothing is left.
    void trendingLeavesOutSubscribedShows()
    {
        auto b = sampleBackend();
        // s1 is also the first trending show, so trending must shrink from three rows to two.
        b->subscriptions = {b->catalogue.at(0)};
        Rig rig(b);
        PodcastsScreen *screen = rig.openPodcasts();
        QVERIFY(screen);
        QTRY_VERIFY(screen->subscribedSection());
        QCOMPARE(rowTitles(screen->subscribedSection()->findChild<FixedRowsView *>()),
                 QStringList{u"The Lighthouse Hour"_s});
        // The section can exist without rows, before its reply or for an empty category, so both
        // are checked before the rows are read.
        QTRY_VERIFY(screen->trendingSection() && screen->trendingSection()->rows());
        QCOMPARE(rowTitles(screen->trendingSection()->rows()), (QStringList{u"Night Owls"_s, u"Deep Water"_s}));
        QVERIFY(screen->findChild<QLabel *>(u"browseHeading"_s));
        QTRY_COMPARE(listed(screen->catalogueList()).size(), 3);

        // Both others subscribed elsewhere; the reload leaves trending empty, and the section goes.
        b->subscriptions = b->trending;
        // The subscriptions changed only on the backend, so the client has to be told to load them
        // again.
        rig.f.registry->owner(subscriptionsProvider)->load();
        // While the list reloads it counts as empty: the section goes and comes back.
        const auto subscribedCount = [screen]() {
            // Looks the section up on each call, since it can be removed and built anew while the
            // list reloads. The -1 keeps a missing section apart from one without rows.
            return screen->subscribedSection()
                       ? rowTitles(screen->subscribedSection()->findChild<FixedRowsView *>()).size()
                       : -1;
        };
        QTRY_COMPARE(subscribedCount(), 3);
        QTRY_VERIFY(!screen->trendingSection());
        QVERIFY(screen->findChild<QLabel *>(u"browseHeading"_s));

        // Signed out, the subscriptions are not shown and trending lists everything again.
        rig.f.store()->clearOidcTokens();
        QTRY_VERIFY(!screen->subscribedSection());
        QTRY_VERIFY(screen->trendingSection() && screen->trendingSection()->rows());
        // With no subscriptions to leave out, s1 is back and the count returns from zero to all
        // three.
        QCOMPARE(rowTitles(screen->trendingSection()->rows()).size(), 3);
    }

    void categoriesUnavailableLeaveNoChips()
    {
        auto b = sampleBackend();
        b->categoriesFail = true;
        Rig rig(b, false);
        PodcastsScreen *screen = rig.openPodcasts();
        QTRY_VERIFY(screen->trendingSection() && screen->trendingSection()->rows());
        // The failed request ends as an empty list. Waiting for that matters because the chips are
        // also empty before any answer, when the check below would prove nothing.
        QTRY_VERIFY(rig.f.registry->read(podcastCategoriesProvider).hasValue());
        QVERIFY(screen->trendingSection()->chips().isEmpty());
        // isVisibleTo asks whether the chip row would show if the screen did, so the result does
        // not depend on the window's own state.
        QVERIFY(!screen->trendingSection()->findChild<QWidget *>(u"categoryChips"_s)->isVisibleTo(screen));
        // Trending itself must not suffer from the missing categories.
        QCOMPARE(rowTitles(screen->trendingSection()->rows()).size(), 3);
    }

    void choosingTheChosenChipReturnsToAll()
    {
        auto b = sampleBackend();
        Rig rig(b, false);
        PodcastsScreen *screen = rig.openPodcasts();
        // Three categories plus "All" make four chips: 0 is "All", 1 "Arts", 2 "News" and 3
        // "Science".
        QTRY_VERIFY(screen->trendingSection() && screen->trendingSection()->chips().size() == 4);
        // Fetches the chip from the section every time instead of keeping a pointer across
        // updates.
        const auto chip = [&](int i) { return screen->trendingSection()->chips().at(i); };
        QCOMPARE(chip(0)->text(), u"All"_s);
        QVERIFY(chip(0)->isChecked());
        QCOMPARE(chip(2)->text(), u"News"_s);

        QTest::mouseClick(chip(2), Qt::LeftButton);
        QCOMPARE(rig.f.registry->read(trendingCategoryProvider), std::optional<QString>(u"News"_s));
        // In the sample data "News" holds only s3, so the rows also show which category was asked
        // for.
        QTRY_COMPARE(rowTitles(screen->trendingSection()->rows()), QStringList{u"Plain News Weekly"_s});
        QVERIFY(chip(2)->isChecked());
        QVERIFY(!chip(0)->isChecked());
        // Read after the rows have changed, when the request for the category is the newest one
        // recorded.
        const RecordedRequest &last = rig.f.peer.requests().constLast();
        QCOMPARE(last.queryValue(u"cat"_s), std::optional<QString>(u"News"_s));

        // The keyboard chooses the same way: Space on the chosen chip goes back to all.
        chip(2)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(chip(2), Qt::Key_Space);
        // "All" is stored as no category rather than as a text, which is also what leaves the cat
        // parameter out of the request.
        QCOMPARE(rig.f.registry->read(trendingCategoryProvider), std::nullopt);
        QTRY_COMPARE(rowTitles(screen->trendingSection()->rows()).size(), 3);
        QVERIFY(chip(0)->isChecked());
        QVERIFY(!chip(2)->isChecked());

        // A category with nothing in it keeps the section (and its chips) and says so.
        QTest::mouseClick(chip(1), Qt::LeftButton);
        // The label exists while hidden, so it is found once and then polled for becoming visible.
        auto *nothing = screen->trendingSection()->findChild<QLabel *>(u"trendingNothing"_s);
        QTRY_VERIFY(nothing->isVisible());
        QCOMPARE(nothing->text(), u"Nothing charting here right now"_s);
        QVERIFY(!screen->trendingSection()->rows());
        QVERIFY(chip(1)->isChecked());
        // The text needs one line plus 24 pixels of room: with a line height of 16 the label must
        // be at least 40 high, or it would look squeezed under the chips.
        QVERIFY(nothing->height() >= nothing->fontMetrics().height() + 24);
    }

    void shortSearchesAskTheCatalogueOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("discovers");
        QTest::newRow("one character") << u"z"_s << false;
        // Four characters as typed but two after trimming. The limit of three counts the trimmed
        // text, so this one must not reach discovery.
        QTest::newRow("two characters, blanks around") << u" zq "_s << false;
        QTest::newRow("three characters") << u"zqx"_s << true;
    }
    void shortSearchesAskTheCatalogueOnly()
    {
        QFETCH(QString, text);
        QFETCH(bool, discovers);
        auto b = sampleBackend();
        Rig rig(b, false);
        PodcastsScreen *screen = rig.openPodcasts();
        rig.search(text);
        QCOMPARE(rig.f.registry->read(podcastSearchProvider), text.trimmed());
        auto *list = screen->searchList();
        // Waits for the empty message before counting, so the requests are counted once the search
        // has settled.
        QTRY_VERIFY(list->isVisible() && list->findChild<QLabel *>(u"emptyMessage"_s));
        QCOMPARE(list->findChild<QLabel *>(u"emptyMessage"_s)->text(), u"No matches"_s);
        // Three characters are the first length that asks discovery, and it is asked once, not
        // once per character.
        QCOMPARE(requestsTo(rig.f.peer, u"/api/podcasts/discover"_s), discovers ? 1 : 0);
        // The sample backend discovers nothing, so even the search that does ask must not leave an
        // empty "Discover" list behind.
        QVERIFY(!screen->discoverRows());
    }

    // A show the catalogue lists already is not listed again under "Discover".
    void discoveryLeavesOutCatalogueMatches()
    {
        auto b = sampleBackend();
        // Has the feed of s2 but no show id and another title, so it can only be recognised by its
        // address.
        Podcast sameFeed = show(QString(), u"Kitchen Science Minute (index)"_s);
        sameFeed.feedUrl = b->catalogue.at(1).feedUrl;
        b->discovered = {sameFeed, show(QString(), u"Kitchen Table Talk"_s)};
        Rig rig(b, false);
        PodcastsScreen *screen = rig.openPodcasts();
        rig.search(u"kitchen"_s);
        QTRY_VERIFY(screen->discoverRows());
        // What is left out depends on the catalogue's matches, so these have to be in before the
        // discovered rows are compared.
        QTRY_COMPARE(listed(screen->searchList()), QStringList{u"Kitchen Science Minute"_s});
        QCOMPARE(rowTitles(screen->discoverRows()), QStringList{u"Kitchen Table Talk"_s});
        QVERIFY(screen->searchList()->findChild<QLabel *>(u"inCatalogHeading"_s));

        // A click on the row's button adds the show (here: asks to sign in); anywhere else on the row previews it.
        FixedRowsView *rows = screen->discoverRows();
        // Positions are taken in viewport coordinates from the row itself, and the button's place
        // from PodcastRow, so the clicks follow the layout. The second click lands 120 pixels from
        // the left edge, away from the button.
        const QRect row = rows->visualRect(rows->model()->index(0, 0));
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, PodcastRow::addButtonRect(row).center());
        QCOMPARE(rig.message(), u"Sign in to add podcasts"_s);
        // The click on the button must not count as a click on the row too, which would have
        // opened the preview.
        QCOMPARE(rig.top(), screen);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 120, row.center().y()));
        QVERIFY(rig.topAs<PodcastPreviewScreen>());
        QCOMPARE(rig.topAs<PodcastPreviewScreen>()->shown().title, u"Kitchen Table Talk"_s);
    }

    void detailShowsProgressAndThePlayingEpisode()
    {
        auto b = sampleBackend();
        // 1950 of 3900 seconds is exactly half, which gives the bar value 0.5 expected below.
        EpisodeProgress half = progressOf(1950, 3900);
        half.episodeId = u"e1"_s;
        EpisodeProgress done = progressOf(2520, 2520, true);
        done.episodeId = u"e2"_s;
        b->progress = {half, done};
        Rig rig(b);
        openPodcastDetail(*rig.f.registry, rig.app->navigator(), b->catalogue.at(0));
        auto *detail = rig.topAs<PodcastDetailScreen>();
        QVERIFY(detail);
        QTRY_COMPARE(detail->list()->itemCount(), 3);
        // Progress comes with a request of its own, after the episodes. value_or(0) lets the check
        // be polled while there is no bar yet.
        QTRY_COMPARE(detail->rows()->marksOf(b->episodes[u"s1"_s].at(0)).bar.value_or(0), 0.5);
        QCOMPARE(detail->rows()->marksOf(b->episodes[u"s1"_s].at(1)).mark, Mark::completed);
        QCOMPARE(detail->rows()->marksOf(b->episodes[u"s1"_s].at(2)).mark, Mark::notPlayed);

        // Enter on a row plays it with this show's episodes as what skipping moves through.
        detail->list()->setFocus();
        // Item 1 is the second episode, e2. rowOfItem is needed because the header takes row 0 of
        // the view.
        detail->list()->setCurrentIndex(detail->list()->model()->index(detail->list()->rowOfItem(1), 0));
        QTest::keyClick(detail->list(), Qt::Key_Return);
        QTRY_VERIFY(rig.f.registry->read(audioPlayerProvider).episode.has_value());
        QCOMPARE(rig.f.registry->read(audioPlayerProvider).episode->episodeId, u"e2"_s);
        QCOMPARE(rig.f.registry->read(audioPlayerProvider).podcast->showId, u"s1"_s);
        // This episode was marked completed a moment ago; playing it takes precedence, the same
        // rule that progressMarks checks on its own.
        QTRY_COMPARE(detail->rows()->marksOf(b->episodes[u"s1"_s].at(1)).mark, Mark::playing);
        // The count comes from the show's own data, 12, and not from the three episodes that are
        // listed.
        QCOMPARE(detail->header()->findChild<QLabel *>(u"detailEpisodeCount"_s)->text(), u"12 episodes"_s);
    }

    void subscribeLabelFollowsTheReload()
    {
        auto b = sampleBackend();
        Rig rig(b);
        rig.f.registry->owner(subscriptionsProvider)->load();
        // s2 is not among the subscriptions, so the button starts out offering to subscribe.
        openPodcastDetail(*rig.f.registry, rig.app->navigator(), b->catalogue.at(1));
        auto *detail = rig.topAs<PodcastDetailScreen>();
        QVERIFY(detail->subscribeButton());
        QTRY_COMPARE(detail->subscribeButton()->text(), u"Subscribe"_s);
        QTest::mouseClick(detail->subscribeButton(), Qt::LeftButton);
        QTRY_COMPARE(detail->subscribeButton()->text(), u"Subscribed"_s);
        // requestsTo looks at the path alone, so requests with any method are counted here. The
        // label is awaited first because it changes only with the reloaded list.
        QCOMPARE(requestsTo(rig.f.peer, u"/api/podcasts/subscriptions"_s), 3);

        // Signed out, the page offers no subscription.
        rig.f.store()->clearOidcTokens();
        QTRY_VERIFY(!detail->subscribeButton());
    }

    void addFlowMessages_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("opens");
        // The backend would accept the feed in this row, so the message can only come from the
        // missing session.
        QTest::newRow("signed out") << false << 201 << u"Sign in to add podcasts"_s << false;
        QTest::newRow("refused") << true << 502 << u"Could not add that podcast"_s << false;
        QTest::newRow("added") << true << 201 << QString() << true;
    }
    void addFlowMessages()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, opens);
        auto b = sampleBackend();
        b->addFeedStatus = status;
        // Holds the reply back long enough for the "Adding podcast…" message to be read before the
        // outcome replaces it.
        b->addFeedDelay = 300ms;
        Rig rig(b, signedIn);
        PodcastsScreen *screen = rig.openPodcasts();
        QTRY_VERIFY(screen->trendingSection() && screen->trendingSection()->rows());
        // Space on a trending row is its "Add" button.
        FixedRowsView *rows = screen->trendingSection()->rows();
        // Taking the focus makes row 0 current, so one press of Down selects row 1, the show t1.
        // The feed address in the request body is checked against that one.
        rows->setFocus(Qt::TabFocusReason);
        QCOMPARE(rows->currentIndex().row(), 0);
        QTest::keyClick(rows, Qt::Key_Down);
        QTest::keyClick(rows, Qt::Key_Space);
        if (signedIn) {
            // A plain comparison: the message has to appear with the key press, not with the
            // reply.
            QCOMPARE(rig.message(), u"Adding podcast…"_s);
            QTRY_VERIFY(requestsTo(rig.f.peer, u"/api/podcasts/feeds"_s) == 1);
            const QJsonObject body = lastBodyTo(rig.f.peer, u"/api/podcasts/feeds"_s);
            QCOMPARE(body.value(u"feed_url").toString(), b->trending.at(1).feedUrl);
            QCOMPARE(body.value(u"source").toString(), u"index"_s);
        }
        if (opens) {
            // The page shows what the backend returned, "Added Show", and not the "Night Owls" row
            // that was chosen.
            QTRY_VERIFY(rig.topAs<PodcastDetailScreen>());
            QCOMPARE(rig.topAs<PodcastDetailScreen>()->podcast().title, u"Added Show"_s);
            QCOMPARE(rig.message(), QString());
        } else {
            // Polled, because after a refusal the progress message is showing first.
            QTRY_COMPARE(rig.message(), message);
            QCOMPARE(rig.top(), screen);
        }
    }

    void previewSubscribes_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("signed out") << false << 201 << u"Sign in to subscribe"_s;
        QTest::newRow("refused") << true << 422 << u"Could not subscribe to that podcast"_s;
        QTest::newRow("subscribed") << true << 201 << QString();
    }
    void previewSubscribes()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QString, message);
        auto b = sampleBackend();
        b->addFeedStatus = status;
        b->addFeedDelay = 200ms;
        Podcast night = b->trending.at(1);
        // The preview lists the episodes the backend holds under the show's id. They are added
        // here because the sample data has none for t1.
        b->episodes.insert(night.showId, {episode(u"n1"_s, u"Midnight"_s, 1800, u"2026-03-03T03:00:00Z"_s)});
        night.description = u"Stories after dark."_s;
        b->trending[1] = night;
        // The backend answers with an id other than t1, so the last checks can tell that the page
        // opens the added show and not the previewed one.
        b->addedShow = show(u"night"_s, u"Night Owls"_s);
        Rig rig(b, signedIn);
        rig.openPodcasts();
        // Taken with the podcasts page on top. The preview adds one level; the show's page
        // replaces it, so the depth ends at one more and going back leads to the podcasts page.
        const int depth = rig.app->navigator()->depth();
        openPodcastPreview(*rig.f.registry, rig.top(), b->trending.at(1));
        auto *preview = rig.topAs<PodcastPreviewScreen>();
        QVERIFY(preview);
        QTRY_COMPARE(rowTitles(preview->episodes()), QStringList{u"Midnight"_s});
        QCOMPARE(preview->header()->findChild<QLabel *>(u"detailDescription"_s)->text(), u"Stories after dark."_s);

        QTest::mouseClick(preview->subscribeButton(), Qt::LeftButton);
        if (!signedIn) {
            QCOMPARE(rig.message(), message);
            QVERIFY(!preview->subscribing());
            // Without a session the request is not even sent, and the button does not enter its
            // busy state.
            QCOMPARE(requestsTo(rig.f.peer, u"/api/podcasts/feeds"_s), 0);
            return;
        }
        // Both checks must hold right after the click. The disabled button keeps a second click
        // from adding the feed twice while the reply is pending.
        QVERIFY(preview->subscribing());
        QVERIFY(!preview->subscribeButton()->isEnabled());
        if (!message.isEmpty()) {
            QTRY_COMPARE(rig.message(), message);
            // After a refusal the preview stays open and its button works again, so the user can
            // retry from the same place.
            QVERIFY(!preview->subscribing());
            QVERIFY(preview->subscribeButton()->isEnabled());
            QCOMPARE(rig.top(), preview);
            return;
        }
        // The show's page takes the preview's place.
        QTRY_VERIFY(rig.topAs<PodcastDetailScreen>());
        QCOMPARE(rig.topAs<PodcastDetailScreen>()->podcast().showId, u"night"_s);
        QCOMPARE(rig.app->navigator()->depth(), depth + 1);
        QCOMPARE(lastBodyTo(rig.f.peer, u"/api/podcasts/feeds"_s).value(u"source").toString(), u"index"_s);
    }

    // A feed the backend cannot read offers a retry, which asks again.
    void previewErrorOffersRetry()
    {
        auto b = sampleBackend();
        Rig rig(b);
        // This show is in none of the backend's lists, so its feed cannot be previewed.
        const Podcast gone = show(u"g"_s, u"Gone Quiet"_s);
        openPodcastPreview(*rig.f.registry, rig.app->navigator(), gone);
        auto *preview = rig.topAs<PodcastPreviewScreen>();
        QWidget *error = preview->findChild<QWidget *>(u"previewError"_s);
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(preview->findChild<QLabel *>(u"previewErrorText"_s)->text(), u"Could not load this feed"_s);
        QCOMPARE(requestsTo(rig.f.peer, u"/api/podcasts/preview"_s), 1);

        // Once the show is listed the backend can answer. It has no episodes for it, so success
        // shows as the "no episodes" text rather than as rows.
        b->discovered << gone;
        QTest::mouseClick(preview->findChild<QPushButton *>(u"previewRetry"_s), Qt::LeftButton);
        QTRY_VERIFY(preview->findChild<QLabel *>(u"previewNoEpisodes"_s)->isVisible());
        // Exactly one request per attempt: the first load and the retry.
        QCOMPARE(requestsTo(rig.f.peer, u"/api/podcasts/preview"_s), 2);
        QVERIFY(!error->isVisible());
    }

    void closingThePreviewWhileSubscribingOpensNothing()
    {
        auto b = sampleBackend();
        // The delay leaves time to close the preview between the click and the reply.
        b->addFeedDelay = 300ms;
        Rig rig(b);
        rig.openPodcasts();
        const int depth = rig.app->navigator()->depth();
        openPodcastPreview(*rig.f.registry, rig.top(), b->trending.at(2));
        auto *preview = rig.topAs<PodcastPreviewScreen>();
        QTest::mouseClick(preview->subscribeButton(), Qt::LeftButton);
        QVERIFY(preview->subscribing());
        QTest::keyClick(preview, Qt::Key_Escape);
        // Closing must work at once, even with the request still pending.
        QCOMPARE(rig.app->navigator()->depth(), depth);
        // The subscription is made and the list reloaded; what would have opened the show has run by then.
        QTRY_VERIFY(rig.f.registry->owner(subscriptionsProvider)->isSubscribed(u"added"_s));
        // Lets work already queued run, so that a page opened late would be caught by the depth
        // check that follows.
        QCoreApplication::processEvents();
        QCOMPARE(rig.app->navigator()->depth(), depth);
        QVERIFY(qobject_cast<PodcastsScreen *>(rig.top()));
    }

    void addByUrlThroughTheDialog()
    {
        auto b = sampleBackend();
        Rig rig(b);
        PodcastsScreen *screen = rig.openPodcasts();
        screen->addByUrlAction()->trigger();
        AddFeedDialog *dialog = nullptr;
        // The assignment sits inside the polled condition, so the lookup is repeated until the
        // dialog exists and the pointer stays set for the lines below.
        QTRY_VERIFY((dialog = rig.app->findChild<AddFeedDialog *>()) && dialog->isVisible());
        // The field must take the focus by itself, so that an address can be typed or pasted
        // without a click.
        QTRY_COMPARE(QApplication::focusWidget(), dialog->field());
        // The blanks at both ends must be gone from the feed_url that is sent.
        QTest::keyClicks(dialog->field(), u"  https://feeds.example/mine.xml "_s);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QTRY_VERIFY(rig.topAs<PodcastDetailScreen>());
        QCOMPARE(requestsTo(rig.f.peer, u"/api/podcasts/feeds"_s), 1);
        QCOMPARE(lastBodyTo(rig.f.peer, u"/api/podcasts/feeds"_s).value(u"feed_url").toString(),
                 u"https://feeds.example/mine.xml"_s);
    }

    void importOpmlTellsHowManyCameIn()
    {
        auto b = sampleBackend();
        b->opmlReply = R"({"added":12,"failed":2})";
        Rig rig(b);
        PodcastsScreen *screen = rig.openPodcasts();
        const QString opml = rig.f.platform.directories.documents + u"/mine.opml"_s;
        QFile file(opml);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<opml version=\"2.0\"><body><outline xmlUrl=\"https://f.example/a\"/></body></opml>");
        // Closed before the import starts, so the content is written out by the time the app reads
        // the file.
        file.close();
        // A reference to the picker's record, taken before any request, so its size goes on
        // counting through the rest of the test.
        const auto &asked = rig.f.platform.files->requests();
        // The answer has to be waiting before the action is triggered, because the picker is asked
        // straight from there.
        rig.f.platform.files->answer({opml});
        screen->importOpmlAction()->trigger();
        QTRY_COMPARE(rig.message(), u"Imported 12 podcast(s), 2 failed"_s);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).kind, FakeFilePicker::Kind::openFile);
        QCOMPARE(asked.at(0).request.nameFilters, QStringList{u"OPML files (*.opml *.xml)"_s});
        QCOMPARE(requestsTo(rig.f.peer, u"/api/podcasts/import-opml"_s), 1);
        QVERIFY(lastBodyTo(rig.f.peer, u"/api/podcasts/import-opml"_s)
                    .value(u"opml")
                    .toString()
                    .contains(u"https://f.example/a"_s));

        // Signed out, nothing is picked.
        rig.f.store()->clearOidcTokens();
        screen->importOpmlAction()->trigger();
        QTRY_COMPARE(rig.message(), u"Sign in to import podcasts"_s);
        // Still one: the session is checked before the picker opens, so the user does not choose a
        // file in vain.
        QCOMPARE(asked.size(), 1);
    }

    void drawerLeadsToPodcasts()
    {
        auto b = sampleBackend();
        Rig rig(b, false);
        HomeScreen *home = rig.app->homeScreen();
        home->openDrawer();
        QPushButton *entry = home->drawer()->entry(u"Podcasts"_s);
        QVERIFY(entry);
        QTest::mouseClick(entry, Qt::LeftButton);
        auto *screen = rig.topAs<PodcastsScreen>();
        QVERIFY(screen);
        screen->openDrawer();
        // The drawer marks the page it was opened from.
        QVERIFY(screen->drawer()->entry(u"Podcasts"_s)->isChecked());
        // Podcasts again from its own drawer opens nothing more; Radio leads home.
        const int depth = rig.app->navigator()->depth();
        QTest::mouseClick(screen->drawer()->entry(u"Podcasts"_s), Qt::LeftButton);
        QCOMPARE(rig.app->navigator()->depth(), depth);
        screen->openDrawer();
        QTest::mouseClick(screen->drawer()->entry(u"Radio"_s), Qt::LeftButton);
        // Depth 1 is the home page alone, so the podcasts page has been closed rather than
        // covered.
        QTRY_COMPARE(rig.app->navigator()->depth(), 1);
    }

    void keyboardAlone()
    {
        auto b = sampleBackend();
        Rig rig(b, false);
        PodcastsScreen *screen = rig.openPodcasts();
        QVERIFY(QTest::qWaitForWindowExposed(rig.app.get()));
        QTRY_COMPARE(listed(screen->catalogueList()).size(), 3);
        // Both waits come before the Tab walk, because the chips join the focus order only once
        // the categories have arrived.
        QTRY_VERIFY(screen->trendingSection() && screen->trendingSection()->chips().size() == 4);

        // Tab walks the title bar, then the chips, the trending rows and the catalogue.
        auto *menu = screen->findChild<QWidget *>(u"drawerButton"_s);
        menu->setFocus(Qt::TabFocusReason);
        QStringList order;
        for (int i = 0; i < 4; ++i) {
            // Each key goes to whichever widget has the focus at that moment, so the loop follows
            // the real chain.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        // The list is a focus stop of its own, ahead of the category chip. Inserting or moving a
        // focusable widget in the page changes this sequence.
        QCOMPARE(order, (QStringList{u"podcastSearchToggle"_s, u"podcastAddButton"_s, u"podcastCatalogue"_s,
                                     u"categoryChip"_s}));

        // Ctrl+F searches; Esc closes the search and clears it at once.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(screen->searching());
        QCOMPARE(QApplication::focusWidget(), screen->searchField());
        QTest::keyClicks(screen->searchField(), u"plain"_s);
        // Checks both sides of the limit: one millisecond short of the debounce nothing has been
        // sent, and the last millisecond sends it. The clock stands still while the five letters
        // are typed.
        rig.f.clock->advance(PodcastsScreen::kSearchDebounce - 1ms);
        QCOMPARE(rig.f.registry->read(podcastSearchProvider), QString());
        rig.f.clock->advance(1ms);
        QCOMPARE(rig.f.registry->read(podcastSearchProvider), u"plain"_s);
        QTRY_COMPARE(listed(screen->searchList()), QStringList{u"Plain News Weekly"_s});

        // Down from the field, then Enter opens the match; Esc comes back to the search.
        screen->searchList()->setFocus(Qt::TabFocusReason);
        screen->searchList()->setCurrentIndex(
            screen->searchList()->model()->index(screen->searchList()->rowOfItem(0), 0));
        QTest::keyClick(screen->searchList(), Qt::Key_Return);
        QVERIFY(rig.topAs<PodcastDetailScreen>());
        QCOMPARE(rig.topAs<PodcastDetailScreen>()->podcast().title, u"Plain News Weekly"_s);
        QTest::keyClick(rig.top(), Qt::Key_Escape);
        QTRY_COMPARE(rig.top(), screen);
        // The search is kept while another page lies on top, so coming back does not lose the
        // results.
        QVERIFY(screen->searching());
        QTest::keyClick(screen->searchField(), Qt::Key_Escape);
        QVERIFY(!screen->searching());
        QCOMPARE(screen->searchField()->text(), QString());
        // Cleared without moving the clock: closing the search must not wait for the debounce.
        QCOMPARE(rig.f.registry->read(podcastSearchProvider), QString());
        // The field is gone from view, so the focus moves to the button that opened it and the
        // keyboard still has a place to go on from.
        QCOMPARE(QApplication::focusWidget(), screen->searchToggle());
        // Esc once more leaves the page.
        QTest::keyClick(screen->searchToggle(), Qt::Key_Escape);
        QTRY_COMPARE(rig.app->navigator()->depth(), 1);
    }

    void screenshots()
    {
        auto b = sampleBackend();
        const QColor colors[][2] = {{QColor(0x1e88e5), QColor(0xffca28)},
                                    {QColor(0x43a047), QColor(0x263238)},
                                    {QColor(0x8e24aa), QColor(0xff7043)},
                                    {QColor(0x00897b), QColor(0xfdd835)}};
        Rig rig(b);
        // One picture per colour pair, served as /art0.png to /art3.png. The Rig comes first
        // because the image addresses below are built on its peer's base address.
        for (int i = 0; i < 4; ++i)
            rig.f.peer.route("GET", u"/art%1.png"_s.arg(i),
                             ScriptedReply(ScriptedReply::text(200, pngOf(colors[i][0], colors[i][1])))
                                 .withHeader("Content-Type", "image/png"));
        // Works on a copy and returns it, so the backend changes only where the result is stored.
        // The long description makes the header text wrap.
        const auto withArt = [&](Podcast p, int i) {
            p.imageUrl = rig.f.peer.baseUrl() + u"/art%1.png"_s.arg(i);
            p.description = u"Weekly stories from the people who keep the lights on along the coast, with the "
                            "weather, the boats and the history of every lamp."_s;
            return p;
        };
        // The third show keeps no artwork, so the placeholder is in the picture too, and the
        // fourth has a title too long for its row.
        b->catalogue = {withArt(b->catalogue.at(0), 0), withArt(b->catalogue.at(1), 1), b->catalogue.at(2),
                        show(u"s4"_s,
                             u"A podcast with a remarkably long title that goes on and on well past the edge of the "
                             "row"_s,
                             u"Someone with a long name"_s, 1234)};
        // Filled after the catalogue has been replaced, so the copied entries already carry their
        // artwork.
        b->subscriptions = {b->catalogue.at(1)};
        b->trending = {b->catalogue.at(0), withArt(show(u"t1"_s, u"Night Owls"_s, u"Owl Co"_s, 7), 2),
                       show(u"t2"_s, u"Deep Water"_s)};
        b->discovered = {withArt(show(QString(), u"Lighthouse Keepers Unite"_s, u"Indie"_s, 88), 3)};
        b->episodes[u"s1"_s] << episode(u"e4"_s,
                                        u"An episode whose title is long enough to need a second line and then "
                                        "some more words, and then a good many more words again, so that even two "
                                        "lines cannot hold it and it has to be cut short at the end"_s,
                                        5400, u"2026-04-02T10:00:00Z"_s);
        // Copied after the long episode has been added, so the preview lists the same four
        // episodes as the show's page.
        b->episodes.insert(u"t1"_s, b->episodes.value(u"s1"_s));
        EpisodeProgress half = progressOf(1950, 3900);
        half.episodeId = u"e1"_s;
        EpisodeProgress done = progressOf(2520, 2520, true);
        done.episodeId = u"e2"_s;
        b->progress = {half, done};
        // Sets up the routes again now that shows and episodes have been added since the Rig did
        // it.
        serve(rig.f.peer, b);
        // The session began before the subscriptions were filled in, so they are loaded again.
        rig.f.registry->owner(subscriptionsProvider)->load();

        QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
        // A failed QVERIFY in a lambda leaves only the lambda: the test is marked as failed, but
        // the remaining pictures are still taken.
        const auto save = [&](const QString &name) {
            QVERIFY(rig.app->grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/") + name));
        };
        // Takes the current page in both themes and ends on dark, so the theme stays dark for
        // whatever is saved directly afterwards.
        const auto shoot = [&](const QString &name) {
            for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
                rig.f.store()->setThemeMode(mode);
                const Brightness brightness = mode == ThemeMode::dark ? Brightness::dark : Brightness::light;
                // Waits until the window's own colours have reached the new theme; a grab taken
                // earlier could show the old one.
                QTRY_COMPARE(NeuColors::of(rig.app.get()).paper, NeuColors::of(NeuTokens::builtIn(), brightness).paper);
                save(name + (mode == ThemeMode::dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        };
        const std::shared_ptr<ImageLoader> loader = rig.f.registry->read(imageLoaderProvider);

        PodcastsScreen *screen = rig.openPodcasts();
        QTRY_VERIFY(screen->subscribedSection() && screen->trendingSection() && screen->trendingSection()->rows());
        QTRY_COMPARE(listed(screen->catalogueList()).size(), 4);
        // Asks the screens' loader for the image at the size of the list rows and waits until it
        // is no longer null, so the picture does not catch a placeholder. The page headers further
        // down wait for 96 by 96 instead.
        QTRY_VERIFY(!loader->image(b->catalogue.at(0).imageUrl, QSize(52, 52), 1.0).isNull());
        QTRY_VERIFY(!loader->image(b->trending.at(1).imageUrl, QSize(52, 52), 1.0).isNull());
        shoot(u"podcasts"_s);

        rig.search(u"lighthouse"_s);
        QTRY_VERIFY(screen->discoverRows());
        QTRY_VERIFY(!loader->image(b->discovered.at(0).imageUrl, QSize(52, 52), 1.0).isNull());
        shoot(u"podcasts-search"_s);
        screen->setSearching(false);

        openPodcastDetail(*rig.f.registry, rig.top(), b->catalogue.at(0));
        auto *detail = rig.topAs<PodcastDetailScreen>();
        QTRY_COMPARE(detail->list()->itemCount(), 4);
        QTRY_VERIFY(detail->rows()->marksOf(b->episodes[u"s1"_s].at(0)).bar.has_value());
        // Plays the third episode, so one picture holds a half-filled bar on e1, the completed
        // mark on e2, the playing mark on e3 and an untouched e4.
        rig.f.registry->owner(audioPlayerProvider)->playEpisode(b->episodes[u"s1"_s].at(2), b->catalogue.at(0));
        QTRY_VERIFY(!loader->image(b->catalogue.at(0).imageUrl, QSize(96, 96), 1.0).isNull());
        shoot(u"podcast-detail"_s);
        // Narrow: titles wrap to two lines and are cut short after that, the description wraps.
        rig.app->resize(420, 760);
        // The header's row follows the width: its wrapped description gets the room it needs.
        const auto headerRow = [detail]() { return detail->list()->visualRect(detail->list()->model()->index(0, 0)); };
        // The row may get its new size only after the resize has been handled. It must be no wider
        // than the window and at least as high as the header asks for at that width, or the
        // description would be cut off.
        QTRY_VERIFY(headerRow().width() <= 420 &&
                    headerRow().height() >= detail->header()->heightForWidth(headerRow().width()));
        // Saved directly instead of through shoot, which has left the dark theme on.
        save(u"podcast-detail-narrow-dark.png"_s);
        // Width and page go back to what they were, so the preview opens over the podcasts page at
        // the usual size.
        rig.app->resize(900, 760);
        rig.app->navigator()->pop();

        openPodcastPreview(*rig.f.registry, rig.top(), b->trending.at(1));
        auto *preview = rig.topAs<PodcastPreviewScreen>();
        // Three sample episodes and the long one, from the list copied for t1 above.
        QTRY_COMPARE(preview->episodes()->rowCount(), 4);
        QTRY_VERIFY(!loader->image(b->trending.at(1).imageUrl, QSize(96, 96), 1.0).isNull());
        shoot(u"podcast-preview"_s);
    }
};

QTEST_MAIN(TestPodcastScreens)
#include "tst_podcastscreens.moc"
