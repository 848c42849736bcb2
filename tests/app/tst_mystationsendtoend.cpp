// Personal stations against the reference backend: discover a station from a web page, save it, find it on the
// tab, play it, rename it, delete it; another user never sees it.
#include "app/shellfixture.h"
#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/neutabbar.h"
#include "components/stationtile.h"
#include "providers/mystationsproviders.h"
#include "screens/homescreen.h"
#include "screens/mystationsbody.h"
#include "screens/stationdetailscreen.h"
#include "screens/stationeditscreen.h"
#include "support/serverlauncher.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

using namespace mirelune;
using namespace shelltest;

// Walks one station through its whole life in a single long test, so every step stands on what the
// one before left behind. The server is started once for the class and shared by its slots. Input
// goes in as clicks, key presses and field texts on the app's own window; results are read back
// from the widgets, from the player's state and, for the second user, from a direct HTTP request.
// Saving, loading and discovery finish later on the event loop, so their results are waited for
// with the QTRY macros before the next step uses them.
class TestMyStationsEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }

    void discoverSaveEditDelete()
    {
        const DevTokens alice = m_server.signIn(QStringLiteral("alice"));
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        Fixture f(m_server.baseUrl().toString(QUrl::StripTrailingSlash));
        f.hydrate();
        UserState user;
        user.username = QStringLiteral("alice");
        f.store()->setUser(user);
        // The token's lifetime comes as a number of seconds, so it is turned into a moment on the
        // fixture's clock.
        f.store()->setOidcTokens(alice.accessToken, f.clock->now().addSecs(alice.expiresIn));
        OrvaneApp app(*f.registry);
        app.resize(800, 760);
        app.show();
        HomeScreen *home = app.homeScreen();
        home->tabBar()->setCurrentIndex(static_cast<int>(home->tabs().indexOf(QStringLiteral("myStations"))));
        auto *body = home->findChild<MyStationsBody *>();
        QTRY_COMPARE(body->messageText(), QStringLiteral("No custom stations yet.\nTap + to add one."));

        // Discover from the web page: its name fills the empty Name; the sheet offers its streams.
        QTest::mouseClick(home->addButton(), Qt::LeftButton);
        auto *edit = qobject_cast<StationEditScreen *>(app.navigator()->top());
        QVERIFY(edit);
        // The address has to be in place before the click: Discover is disabled on an empty form,
        // and a disabled button ignores the mouse.
        edit->findChild<QLineEdit *>(QStringLiteral("_homepageCtl"))
            ->setText(m_server.url(QStringLiteral("/discover-test/station.html")).toString());
        QTest::mouseClick(edit->discoverButton(), Qt::LeftButton);
        QListView *choices = nullptr;
        // The assignment sits inside the retried expression, so the lookup runs again on each
        // attempt and choices holds the sheet's list once the macro passes.
        QTRY_VERIFY_WITH_TIMEOUT((choices = app.findChild<QListView *>(QStringLiteral("streamChoiceList"))) != nullptr,
                                 15000);
        QVERIFY(choices->model()->rowCount() >= 2);
        choices->setFocus();
        // Return takes whichever row is current; the test does not assume which, but reads the
        // chosen stream back from the form below.
        QTest::keyClick(choices, Qt::Key_Return);
        // Discovery counts as running until the sheet is answered, so the fields are read after it
        // ends.
        QTRY_VERIFY(!edit->discovering());
        const QString name = edit->findChild<QLineEdit *>(QStringLiteral("_nameCtl"))->text();
        const QString stream = edit->findChild<QLineEdit *>(QStringLiteral("_urlCtl"))->text();
        QVERIFY(!name.isEmpty());
        QVERIFY(stream.startsWith(m_server.baseUrl().toString(QUrl::StripTrailingSlash)));
        QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!qobject_cast<StationEditScreen *>(app.navigator()->top()));

        // On the tab; its play button plays it.
        QTRY_COMPARE(body->shown().size(), 1);
        QCOMPARE(body->shown().at(0).name, name);
        // The form sends no version for a new station; "1" is what the server gave it, and the
        // rename below raises it to "2".
        QCOMPARE(body->shown().at(0).version, std::optional<QString>(QStringLiteral("1")));
        QListView *list = body->list();
        const QRect row = list->visualRect(list->model()->index(0, 0));
        // The play button is addressed by its rectangle within the row, in viewport coordinates,
        // so the click goes to the viewport and not to a button widget.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, StationTile::buttonRect(row).center());
        QTRY_VERIFY(f.registry->read(audioPlayerProvider).station.has_value());
        QCOMPARE(f.registry->read(audioPlayerProvider).station->playUrl(), stream);

        // Rename it from its detail screen.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 120, row.center().y()));
        auto *detail = qobject_cast<StationDetailScreen *>(app.navigator()->top());
        QVERIFY(detail);
        QTest::mouseClick(detail->editButton(), Qt::LeftButton);
        edit = qobject_cast<StationEditScreen *>(app.navigator()->top());
        QVERIFY(edit);
        edit->findChild<QLineEdit *>(QStringLiteral("_nameCtl"))->setText(QStringLiteral("Renamed by Alice"));
        QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
        // Comparing pointers shows that saving uncovers the same detail screen, which then takes
        // on the new name in place.
        QTRY_COMPARE(app.navigator()->top(), detail);
        QTRY_COMPARE(detail->station().name, QStringLiteral("Renamed by Alice"));
        QCOMPARE(detail->station().version, std::optional<QString>(QStringLiteral("2")));

        // Bob sees none of it.
        const DevTokens bob = m_server.signIn(QStringLiteral("bob"));
        const auto bobs = m_server.request("GET", QStringLiteral("/api/my-stations"), {},
                                           {{"Authorization", "Bearer " + bob.accessToken.toUtf8()}});
        // The status is checked first because an error reply that is not a JSON array would also
        // count zero entries below.
        QCOMPARE(bobs.status, 200);
        QCOMPARE(QJsonDocument::fromJson(bobs.body).array().size(), 0);

        // Delete it.
        QTest::mouseClick(detail->deleteButton(), Qt::LeftButton);
        // The dialog is looked up right after the click returns, so it must open without blocking
        // in a loop of its own.
        QDialog *dialog = app.findChild<QDialog *>(QStringLiteral("deleteStationDialog"));
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("deleteStationConfirm")), Qt::LeftButton);
        QTRY_VERIFY(!qobject_cast<StationDetailScreen *>(app.navigator()->top()));
        QTRY_COMPARE(body->messageText(), QStringLiteral("No custom stations yet.\nTap + to add one."));
        f.registry->owner(audioPlayerProvider)->stop();
    }

    void cleanupTestCase() { m_server.stop(); }

private:
    ServerLauncher m_server;
};

QTEST_MAIN(TestMyStationsEndToEnd)
#include "tst_mystationsendtoend.moc"
