/*
 * Checks how a station or a route becomes a place page, when such a page is a tree and when a
 * list, and how the browse tabs are labelled and sized. The table-driven tests feed values
 * straight to static functions, while the others build the app on a fixture. The longest runs
 * against a launched server and follows one path: countries tab, country page, region, city,
 * station detail, player, and back. Its steps depend on each other, because the row numbers it
 * keeps point into a tree that changes as rows open.
 */
#include "app/routes.h"
#include "app/shellfixture.h"
#include "components/navigator.h"
#include "components/neutabbar.h"
#include "components/paginatedlistview.h"
#include "models/browsesection.h"
#include "models/radiostation.h"
#include "screens/browsescreen.h"
#include "screens/homescreen.h"
#include "screens/placescreen.h"
#include "screens/placetitle.h"
#include "screens/placetree.h"
#include "screens/stationcollectionscreen.h"
#include "screens/stationdetailheader.h"
#include "screens/stationdetailscreen.h"
#include "support/serverlauncher.h"
#include "theme/neucolors.h"

#include <QAbstractItemView>
#include <QDir>
#include <QListView>
#include <QPushButton>
#include <QTest>

using namespace mirelune;
using namespace shelltest;

Q_DECLARE_METATYPE(std::optional<PlaceScreen::Target>)

namespace {

// The country name is Germany whatever cc holds, so the rows can show that the code, not the name,
// decides whether a place opens.
RadioStation stationAt(const QString &cc, const QString &iso, const QString &region, const QString &city)
{
    RadioStation s;
    s.stationuuid = QStringLiteral("s");
    s.name = QStringLiteral("Station");
    s.country = QStringLiteral("Germany");
    s.countrycode = cc;
    s.iso31662 = iso;
    s.region = region;
    s.city = city;
    return s;
}

// Gives the index of the first row of that kind at or after from, or -1. An index holds only until
// the tree next adds or removes rows.
int rowOf(PlaceTree *tree, PlaceTree::RowKind kind, int from = 0)
{
    const auto &rows = tree->rows();
    for (int i = from; i < static_cast<int>(rows.size()); ++i)
        if (rows[static_cast<size_t>(i)].kind == kind)
            return i;
    return -1;
}

} // namespace

class TestPlaceScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placeOfAStation_data()
    {
        QTest::addColumn<RadioStation>("station");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("trail");
        // Codes are trimmed and put in upper case, de-by to DE-BY. The city is trimmed and used
        // twice: in lower case as the key münchen, and with its capital as the title. The trail
        // runs from the nearest place outwards.
        QTest::newRow("city") << stationAt(u" de"_qs, u"de-by"_qs, u"Bavaria"_qs, u" München "_qs) << true
                              << PlaceRef{u"DE"_qs, u"DE-BY"_qs, u"münchen"_qs}.toString() << u"München"_qs
                              << QStringList{u"Bavaria"_qs, u"Germany"_qs};
        QTest::newRow("region without city")
            << stationAt(u"DE"_qs, u"DE-BY"_qs, u"Bavaria"_qs, QString()) << true
            << PlaceRef{u"DE"_qs, u"DE-BY"_qs, std::nullopt}.toString() << u"Bavaria"_qs << QStringList{u"Germany"_qs};
        QTest::newRow("region without name")
            << stationAt(u"DE"_qs, u"DE-BY"_qs, QString(), QString()) << true
            << PlaceRef{u"DE"_qs, u"DE-BY"_qs, std::nullopt}.toString() << u"DE-BY"_qs << QStringList{u"Germany"_qs};
        // Bavaria is no region code, so the region is dropped, and the city with it since it hangs
        // on the region. What is left is the country page with an empty trail.
        QTest::newRow("bad region code") << stationAt(u"DE"_qs, u"Bavaria"_qs, u"Bavaria"_qs, u"Munich"_qs) << true
                                         << PlaceRef{u"DE"_qs, std::nullopt, std::nullopt}.toString() << u"Germany"_qs
                                         << QStringList{};
        // A three-letter country code gives no target at all, even beside a valid region code.
        QTest::newRow("three-letter country") << stationAt(u"DEU"_qs, u"DE-BY"_qs, u"Bavaria"_qs, u"Munich"_qs) << false
                                              << QString() << QString() << QStringList{};
        QTest::newRow("no country") << stationAt(QString(), QString(), QString(), QString()) << false << QString()
                                    << QString() << QStringList{};
    }
    void placeOfAStation()
    {
        QFETCH(RadioStation, station);
        QFETCH(bool, opens);
        QFETCH(QString, place);
        QFETCH(QString, title);
        QFETCH(QStringList, trail);
        const std::optional<PlaceScreen::Target> target = PlaceScreen::targetFor(station);
        QCOMPARE(target.has_value(), opens);
        if (!target)
            return;
        QCOMPARE(target->place.toString(), place);
        QCOMPARE(target->title, title);
        QCOMPARE(target->trail, trail);
    }

    void treeOrList_data()
    {
        QTest::addColumn<int>("children");
        QTest::addColumn<int>("other");
        QTest::addColumn<bool>("tree");
        // A tree needs two branches, where the others together count as one. One child and 3
        // others make two, so a tree; no child and 12 others make one, so a list.
        QTest::newRow("one child, nothing else") << 1 << 0 << false;
        QTest::newRow("no child, twelve others") << 0 << 12 << false;
        QTest::newRow("one child and others") << 1 << 3 << true;
        QTest::newRow("two children") << 2 << 0 << true;
    }
    void treeOrList()
    {
        QFETCH(int, children);
        QFETCH(int, other);
        QFETCH(bool, tree);
        PlaceNode node;
        for (int i = 0; i < children; ++i) {
            PlaceChild child;
            child.code = QStringLiteral("DE-%1").arg(i);
            child.name = QStringLiteral("R%1").arg(i);
            node.children << child;
        }
        node.other = other;
        QCOMPARE(PlaceScreen::showsTree(node), tree);
    }

    void sectionsAndLabels()
    {
        const auto section = [](const char *kind, std::optional<QString> title = {},
                                std::optional<QString> source = {}) {
            return BrowseSection{QString::fromLatin1(kind), std::move(title), std::move(source)};
        };
        QCOMPARE(BrowseScreen::sectionLabel(section("topVoted")), u"Top Voted"_qs);
        QCOMPARE(BrowseScreen::sectionLabel(section("countries")), u"Countries"_qs);
        QCOMPARE(BrowseScreen::sectionLabel(section("tags")), u"Tags"_qs);
        // For a tag section without a title the source serves as the label. In the country row
        // both are given, and the title wins over CH.
        QCOMPARE(BrowseScreen::sectionLabel(section("tag", std::nullopt, u"jazz"_qs)), u"jazz"_qs);
        QCOMPARE(BrowseScreen::sectionLabel(section("country", u"Swiss radio"_qs, u"CH"_qs)), u"Swiss radio"_qs);
        QCOMPARE(PlaceTitle::joinTrail({u"Munich"_qs, u"Bavaria"_qs, u"Germany"_qs}),
                 QString::fromUtf8("Munich \u203a Bavaria \u203a Germany"));

        // Four sections scroll; three share the width.
        Fixture f;
        OrvaneApp app(*f.registry);
        BrowseScreen *browse = app.findChild<BrowseScreen *>();
        QVERIFY(browse);
        f.serveConfig(sq("{'nav':{'browseSections':[{'kind':'topVoted'},{'kind':'countries'},{'kind':'tags'}]}}"));
        // The new count shows that the configuration has arrived; expanding() read before that
        // would describe the earlier tabs.
        QTRY_COMPARE(browse->tabBar()->count(), 3);
        QVERIFY(browse->tabBar()->expanding());
        f.serveConfig(sq("{'nav':{'browseSections':[{'kind':'topVoted'},{'kind':'countries'},{'kind':'tags'},"
                         "{'kind':'tag','source':'jazz'}]}}"));
        QTRY_COMPARE(browse->tabBar()->count(), 4);
        QVERIFY(!browse->tabBar()->expanding());
        QCOMPARE(browse->tabBar()->tabText(3), u"jazz"_qs);
    }

    void placeRoutes()
    {
        Fixture f;
        OrvaneApp app(*f.registry);
        // Lower-case de is accepted in a route, while /browse alone names no place and yields
        // null.
        auto *page = qobject_cast<PlaceScreen *>(app.navigator()->pushNamed(u"/browse/de/DE-BY"_qs));
        QVERIFY(page);
        QVERIFY(!app.navigator()->pushNamed(u"/browse"_qs));
    }

    // The seeded reference backend: browse countries, drill down to a city, play from its list.
    void drillFromCountryToCity()
    {
        // Declared first and so destroyed last, after the app and the fixture that talk to it.
        ServerLauncher server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        Fixture f(server.baseUrl().toString(QUrl::StripTrailingSlash));
        OrvaneApp app(*f.registry);
        app.resize(900, 700);
        app.show();
        f.serveConfig("{}");
        BrowseScreen *browse = app.findChild<BrowseScreen *>();
        QTRY_VERIFY(browse->tabBar()->count() >= 2);
        // Found by label, so the test does not depend on where the default configuration puts the
        // tab. -1 means it is not there.
        const int countriesTab = [&] {
            for (int i = 0; i < browse->tabBar()->count(); ++i)
                if (browse->tabBar()->tabText(i) == u"Countries"_qs)
                    return i;
            return -1;
        }();
        QVERIFY(countriesTab >= 0);
        browse->tabBar()->setCurrentIndex(countriesTab);
        auto *countries = browse->findChild<QWidget *>(u"countriesList"_qs)->findChild<QListView *>();
        QTRY_VERIFY(countries->isVisible() && countries->model()->rowCount() > 0);

        // The country with the most stations drills into regions.
        int best = 0;
        // Role Qt::UserRole + 2 carries the station count. The comparison is strict, so on a tie
        // the earlier row stays: counts 5, 9, 9 give row 1.
        for (int r = 1; r < countries->model()->rowCount(); ++r)
            if (countries->model()->index(r, 0).data(Qt::UserRole + 2).toInt() >
                countries->model()->index(best, 0).data(Qt::UserRole + 2).toInt())
                best = r;
        const QString countryName = countries->model()->index(best, 0).data().toString();
        countries->setCurrentIndex(countries->model()->index(best, 0));
        QTest::keyClick(countries, Qt::Key_Return);
        auto *place = qobject_cast<PlaceScreen *>(app.navigator()->top());
        QVERIFY(place);
        PlaceTree *tree = nullptr;
        // The assignment sits inside the condition so that each poll searches again, as the tree
        // may not exist when the page opens.
        QTRY_VERIFY((tree = place->findChild<PlaceTree *>()) != nullptr);
        QCOMPARE(tree->rows().front().kind, PlaceTree::RowKind::child);

        // Expand the first region, then its first city: stations appear with the places on screen left out.
        tree->activate(0);
        QVERIFY(tree->rows()[0].expanded);
        // No spinner row left means the children are loaded; searching for a city before that
        // could miss it.
        QTRY_VERIFY(rowOf(tree, PlaceTree::RowKind::spinner) < 0);
        // Cities are child rows at level 1, below the region at level 0. A region may have none;
        // city then stays -1 and a station row is looked for directly.
        int city = -1;
        for (int i = 1; i < static_cast<int>(tree->rows().size()); ++i)
            if (tree->rows()[static_cast<size_t>(i)].kind == PlaceTree::RowKind::child &&
                tree->rows()[static_cast<size_t>(i)].level == 1) {
                city = i;
                break;
            }
        int stationRow = -1;
        if (city > 0) {
            // The city's own stations follow its row, one level deeper.
            tree->activate(city);
            QTRY_COMPARE(tree->rows()[static_cast<size_t>(city + 1)].kind, PlaceTree::RowKind::station);
            QCOMPARE(tree->rows()[static_cast<size_t>(city + 1)].level, 2);
            stationRow = city + 1;
        } else {
            QTRY_VERIFY((stationRow = rowOf(tree, PlaceTree::RowKind::station)) > 0);
        }
        // A copy instead of a reference: the tree may rebuild its rows, and row.station and
        // row.queue are still compared after the detail page has opened.
        const PlaceTree::Row row = tree->rows()[static_cast<size_t>(stationRow)];
        QVERIFY(row.omit.contains(countryName));
        QVERIFY(!row.subtitle.contains(countryName));

        QDir().mkpath(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app"));
        QVERIFY(app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/place-light.png")));
        f.store()->setThemeMode(ThemeMode::dark);
        QTRY_COMPARE(NeuColors::of(&app).paper, NeuColors::of(NeuTokens::builtIn(), Brightness::dark).paper);
        QVERIFY(app.grab().save(QStringLiteral(MIRELUNE_TEST_OUTPUT_DIR "/app/place-dark.png")));

        // A station of the inline list opens with that list, which playing from there hands to the player for
        // skipping.
        tree->activate(stationRow);
        auto *detail = qobject_cast<StationDetailScreen *>(app.navigator()->top());
        QVERIFY(detail);
        QCOMPARE(detail->station().stationuuid, row.station.stationuuid);
        QCOMPARE(detail->queue().size(), row.queue.size());
        QTest::mouseClick(detail->header()->playButton(), Qt::LeftButton);
        QTRY_VERIFY(f.registry->read(audioPlayerProvider).station.has_value());
        QCOMPARE(f.registry->read(audioPlayerProvider).station->stationuuid, row.station.stationuuid);
        // A queue of one leaves nothing to skip to, so canSkip() must be false then; with 2 or
        // more it must be true.
        QCOMPARE(f.registry->owner(audioPlayerProvider)->canSkip(), row.queue.size() > 1);
        app.navigator()->pop();
        // The very same page must return, not a new one, as tree belongs to it and is used again
        // below.
        QCOMPARE(app.navigator()->top(), place);

        // Collapsing the region and expanding another one collapses the first.
        const int second = [&] {
            // The next row at level 0 is the second region; the rows before it belong to the open
            // one. With a single region the result is -1 and the last check is left out.
            for (int i = 1; i < static_cast<int>(tree->rows().size()); ++i)
                if (tree->rows()[static_cast<size_t>(i)].kind == PlaceTree::RowKind::child &&
                    tree->rows()[static_cast<size_t>(i)].level == 0)
                    return i;
            return -1;
        }();
        if (second > 0) {
            tree->activate(second);
            QVERIFY(!tree->rows()[0].expanded);
            // Row 0 being closed is not enough: exactly one region may be open. Cities, at level
            // 1, are left out of the count.
            int expanded = 0;
            for (const auto &r : tree->rows())
                expanded += r.expanded && r.level == 0 ? 1 : 0;
            QCOMPARE(expanded, 1);
        }
        server.stop();
    }
};

QTEST_MAIN(TestPlaceScreens)
#include "tst_placescreens.moc"
