/*
 * Signs in from the drawer against a running server process, so the token exchange and the user
 * data come from real replies and only the browser is faked. The server is started once before the
 * tests and stopped after them. The test follows the sign-in from the waiting dialog through the
 * token store to the selected tab and the drawer.
 */
#include "app/shellfixture.h"
#include "components/neutabbar.h"
#include "quillet/components/appdrawer.h"
#include "screens/homescreen.h"
#include "support/serverlauncher.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace mirelune;
using namespace shelltest;

// The reference backend is the identity provider and the backend; the test is the browser.
class TestShellEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // When this fails, QtTest runs none of the tests, and the server's own output becomes the
    // failure message.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }

    void signInFromTheDrawerLandsOnMyStations()
    {
        Fixture f(m_server.baseUrl().toString(QUrl::StripTrailingSlash));
        // The script has to be in place before "Login" is clicked, since that click sends the
        // browser off.
        f.browser->setScript(
            FakeBrowser::signInAs(QStringLiteral("bob"), m_server.userPassword(QStringLiteral("bob"))));
        f.hydrate();
        OrvaneApp app(*f.registry);
        app.resize(900, 640);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        HomeScreen *home = app.homeScreen();
        // Looked up by name through the tab list, so the check holds when tabs are reordered.
        QCOMPARE(home->tabs().value(home->tabBar()->currentIndex()), QStringLiteral("browse"));

        home->openDrawer();
        QTest::mouseClick(home->drawer()->entry(QStringLiteral("Login")), Qt::LeftButton);
        QPointer<QDialog> waiting = app.findChild<QDialog *>(QStringLiteral("loginWaitingDialog"));
        QVERIFY(waiting && waiting->isVisible());

        // The sign-in takes several round trips to another process, hence more than the usual five
        // seconds of QTRY_VERIFY.
        QTRY_VERIFY_WITH_TIMEOUT(!waiting, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(f.registry->owner(storeProvider)->isOidcAuthenticated(), 20000);
        QTRY_COMPARE(home->tabs().value(home->tabBar()->currentIndex()), QStringLiteral("myStations"));
        // The name is polled on its own because it may arrive later than the tokens.
        QTRY_COMPARE(f.registry->read(storeProvider).user.username, std::optional<QString>(QStringLiteral("bob")));

        // The drawer now offers the way out and names the user.
        home->openDrawer();
        QVERIFY(home->drawer()->entryTexts().contains(QStringLiteral("Logout")));
        QCOMPARE(home->drawer()->findChild<QLabel *>(QStringLiteral("drawerUsername"))->text(), QStringLiteral("bob"));
        QVERIFY(!app.messenger() || !app.findChild<QWidget *>(QStringLiteral("snackBar")));
    }

    void cleanupTestCase() { m_server.stop(); }

private:
    ServerLauncher m_server;
};

QTEST_MAIN(TestShellEndToEnd)
#include "tst_shellendtoend.moc"
