// The podcast screens against the reference backend with its sample shows, the way a person uses them: Podcasts
// from the drawer, a trending show previewed and subscribed to, its page with episodes, a catalogue search, and an
// OPML file imported through the add menu.
#include "app/shellfixture.h"
#include "components/fixedrowsview.h"
#include "components/messenger.h"
#include "components/navigator.h"
#include "components/neusnackbar.h"
#include "components/paginatedlistview.h"
#include "providers/podcastproviders.h"
#include "quillet/components/appdrawer.h"
#include "screens/homescreen.h"
#include "screens/podcastdetailscreen.h"
#include "screens/podcastpreviewscreen.h"
#include "screens/podcastsscreen.h"
#include "screens/podcasttrendingsection.h"
#include "support/serverlauncher.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Gives a null string while no snack bar is showing, so a polling compare can call it before the
// message has appeared.
QString snack(const OrvaneApp &app)
{
    return app.messenger()->currentSnackBar() ? app.messenger()->currentSnackBar()->message() : QString();
}

} // namespace

// One server serves the single long test below, and its stages lean on each other: the show
// subscribed from the trending rows is one of the two rows counted after the import at the end.
class TestPodcastScreensEndToEnd : public QObject {
    Q_OBJECT
    ServerLauncher m_server;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }

    void findPreviewSubscribeAndImport()
    {
        const DevTokens alice = m_server.signIn(u"alice"_s);
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        Fixture f(m_server.baseUrl().toString(QUrl::StripTrailingSlash));
        f.hydrate();
        UserState user;
        // User and tokens go into the store before the app is built, so its screens start out
        // signed in. The token's expiry is counted from the fixture's clock, the same clock the
        // test moves forward later on.
        user.username = u"alice"_s;
        f.store()->setUser(user);
        f.store()->setOidcTokens(alice.accessToken, f.clock->now().addSecs(alice.expiresIn));
        OrvaneApp app(*f.registry);
        app.resize(900, 760);
        app.show();
        Navigator *navigator = app.navigator();

        // Podcasts from the drawer.
        app.homeScreen()->openDrawer();
        QTest::mouseClick(app.homeScreen()->drawer()->entry(u"Podcasts"_s), Qt::LeftButton);
        // The cast gives null when some other screen is on top, and the check after it ends the
        // test before the pointer is used.
        auto *screen = qobject_cast<PodcastsScreen *>(navigator->top());
        QVERIFY(screen);
        // Catalogue and trending rows arrive over HTTP from the running server, so both waits poll
        // in real time for up to 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(screen->catalogueList()->itemCount() > 0, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(screen->trendingSection() && screen->trendingSection()->rows(), 15000);
        QVERIFY(screen->trendingSection()->chips().size() > 1);

        // A trending show: its preview reads the feed, and "Subscribe" leads to its page.
        FixedRowsView *trending = screen->trendingSection()->rows();
        // Read before the row is opened, because subscribing takes the show out of the trending
        // rows. The title is then compared on the detail page, under "Subscribed" and against the
        // trending rows.
        const QString title = trending->model()->index(0, 0).data().toString();
        // The row is opened from the keyboard with no row picked first, so this relies on Return
        // acting on row 0. The title check on the detail page would expose a different row.
        trending->setFocus(Qt::TabFocusReason);
        QTest::keyClick(trending, Qt::Key_Return);
        auto *preview = qobject_cast<PodcastPreviewScreen *>(navigator->top());
        QVERIFY(preview);
        QTRY_VERIFY_WITH_TIMEOUT(preview->episodes()->isVisible() && preview->episodes()->rowCount() > 0, 30000);
        QTest::mouseClick(preview->subscribeButton(), Qt::LeftButton);
        PodcastDetailScreen *detail = nullptr;
        // The assignment sits inside the polled expression, so each try reads the top screen anew
        // and detail is set once the wait succeeds.
        QTRY_VERIFY_WITH_TIMEOUT((detail = qobject_cast<PodcastDetailScreen *>(navigator->top())) != nullptr, 30000);
        QCOMPARE(detail->podcast().title, title);
        QTRY_VERIFY_WITH_TIMEOUT(detail->list()->itemCount() > 0, 15000);
        QTRY_COMPARE(detail->subscribeButton()->text(), u"Subscribed"_s);
        // The button text and the shared subscription state are checked separately, so a button
        // that merely changes its label does not pass.
        QVERIFY(f.registry->owner(subscriptionsProvider)->isSubscribed(detail->podcast().showId));

        // Back on the podcasts page the show is under "Subscribed" and no longer trending.
        navigator->pop();
        QCOMPARE(navigator->top(), screen);
        QTRY_VERIFY(screen->subscribedSection());
        const auto *subscribed = screen->subscribedSection()->findChild<FixedRowsView *>();
        QCOMPARE(subscribed->model()->index(0, 0).data().toString(), title);
        // Passes when the trending section is gone, when it has no rows, or when its first row is
        // another show; the null checks come first because the section may vanish while polling.
        QTRY_VERIFY(!screen->trendingSection() || !screen->trendingSection()->rows() ||
                    screen->trendingSection()->rows()->model()->index(0, 0).data().toString() != title);

        // The catalogue search finds a sample show.
        screen->setSearching(true);
        // All the characters are in the field before the clock moves. The search waits for its
        // debounce on the fixture's clock, so advancing by exactly that span makes it due without
        // a real delay.
        QTest::keyClicks(screen->searchField(), u"Kitchen Science"_s);
        f.clock->advance(PodcastsScreen::kSearchDebounce);
        QTRY_VERIFY_WITH_TIMEOUT(screen->searchList()->itemCount() > 0, 15000);
        QCOMPARE(screen->searchList()->itemAt<Podcast>(0).title, u"Kitchen Science Minute"_s);
        screen->setSearching(false);

        // An OPML file naming one of the server's own sample feeds.
        const QString feed = screen->catalogueList()->itemAt<Podcast>(screen->catalogueList()->itemCount() - 1).feedUrl;
        // The address comes from the last loaded catalogue row. It has to be another show than the
        // one subscribed above, or the final count would stay at 1 instead of reaching 2.
        QVERIFY(!feed.isEmpty());
        const QString opml = f.platform.directories.documents + u"/mine.opml"_s;
        QFile file(opml);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((u"<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>mine</title></head><body>"
                    "<outline text=\"One\" type=\"rss\" xmlUrl=\"%1\"/></body></opml>"_s.arg(feed))
                       .toUtf8());
        // Closing flushes the text to disk before the import reads it.
        file.close();
        // The picker's answer has to be in place before the action is triggered, since it stands
        // in for the user choosing a file.
        f.platform.files->answer({opml});
        screen->importOpmlAction()->trigger();
        // The file holds one outline, hence the 1. The wait is the longest here.
        QTRY_COMPARE_WITH_TIMEOUT(snack(app), u"Imported 1 podcast(s)"_s, 60000);
        // The section and its list are looked up again on each try, so a section rebuilt after the
        // import is still found. Two rows are the trending show and the imported one.
        QTRY_VERIFY(screen->subscribedSection() &&
                    screen->subscribedSection()->findChild<FixedRowsView *>()->model()->rowCount() == 2);
    }
};

QTEST_MAIN(TestPodcastScreensEndToEnd)
#include "tst_podcastscreensendtoend.moc"
