#include "auth/sessionfixture.h"
#include "auth/taskoutcome.h"
#include "net/httpclient.h"
#include "support/serverlauncher.h"

#include <QRegularExpression>
#include <QTest>

using namespace mirelune;
using authtest::start;

namespace {

// The reference backend plays both the identity provider and the backend; the fake browser signs in on its form.
struct Fixture {
    explicit Fixture(ServerLauncher &server)
        : origin(server.baseUrl().toString(QUrl::StripTrailingSlash)), session(origin, origin)
    {}
    QString origin;
    authtest::SessionFixture session;

    std::shared_ptr<authtest::Outcome<HttpResponse>> registerThroughAuthClient()
    {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(origin + QStringLiteral("/api/register-oidc"));
        request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        request.body = "{}";
        return start(session.registry.read(authClientProvider)->send(request));
    }
};

int statusWithToken(ServerLauncher &server, const QString &token)
{
    return server
        .request("POST", QStringLiteral("/api/register-oidc"), "{}",
                 {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}})
        .status;
}

} // namespace

class TestAuthEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Short-lived access tokens, so that expiry happens within the test.
        QVERIFY2(m_server.start({QStringLiteral("--token-lifetime"), QStringLiteral("2")}),
                 qPrintable(m_server.output()));
    }

    void signInRenewTransparentlyThenLoseTheSession()
    {
        Fixture f(m_server);
        f.session.browser->setScript(
            FakeBrowser::signInAs(QStringLiteral("bob"), m_server.userPassword(QStringLiteral("bob"))));

        // Sign in through the browser and register with the backend.
        auto login = start(f.session.login()->loginOidc());
        QTRY_VERIFY_WITH_TIMEOUT(login->done, 20000);
        QVERIFY2(!login->error, qPrintable(login->error.value_or(QString())));
        const FakeBrowser::Page lastPage = f.session.browser->pages().constLast();
        QCOMPARE(lastPage.status, 200);
        QVERIFY(lastPage.body.contains("Authentication successful"));
        const QuilletState signedIn = f.session.state();
        QVERIFY(signedIn.accessToken);
        QCOMPARE(signedIn.user.username, std::optional<QString>(QStringLiteral("bob")));
        QVERIFY(signedIn.user.userId && !signedIn.user.userId->isEmpty());
        const std::optional<QString> firstRefreshToken = f.session.storedRefreshToken();
        QVERIFY(firstRefreshToken && !firstRefreshToken->isEmpty());

        // The server's clock moves past the access token's life; the next call through AuthClient renews it and is
        // repeated.
        QVERIFY(m_server.setClockOffset(3));
        QCOMPARE(statusWithToken(m_server, *signedIn.accessToken), 401);
        auto call = f.registerThroughAuthClient();
        QTRY_VERIFY_WITH_TIMEOUT(call->done, 20000);
        QVERIFY2(!call->error, qPrintable(call->error.value_or(QString())));
        QCOMPARE(call->value->status, 409); // authorised: the backend knows the user already
        const QuilletState renewed = f.session.state();
        QVERIFY(renewed.accessToken && renewed.accessToken != signedIn.accessToken);
        QVERIFY(f.session.storedRefreshToken() != firstRefreshToken);
        QVERIFY(!f.session.sessionExpired());

        // A refresh token that was rotated away no longer works: the session is marked expired.
        f.session.store()->setOidcTokens(*renewed.accessToken, renewed.tokenExpiry, *firstRefreshToken);
        f.session.storeRefreshToken(*firstRefreshToken);
        QVERIFY(m_server.setClockOffset(6));
        QCOMPARE(statusWithToken(m_server, *renewed.accessToken), 401);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^OIDC token refresh failed: ")));
        auto rejected = f.registerThroughAuthClient();
        QTRY_VERIFY_WITH_TIMEOUT(rejected->done, 20000);
        QCOMPARE(rejected->value->status, 401);
        QVERIFY(f.session.sessionExpired());
        // The session itself stays until the user signs out.
        QCOMPARE(f.session.state().accessToken, renewed.accessToken);
    }

    void cancelledSignInAtTheProvider()
    {
        Fixture f(m_server);
        // The user presses "Cancel" on the provider's page.
        f.session.browser->setScript([](FakeBrowser &browser, QUrl opened) -> QCoro::Task<> {
            const FakeBrowser::Page form = co_await browser.get(opened);
            QUrl action = opened;
            action.setQuery(QString());
            QByteArray body = opened.query(QUrl::FullyEncoded).toLatin1() + "&action=cancel";
            const FakeBrowser::Page cancelled = co_await browser.postForm(action, body);
            if (cancelled.location.isValid())
                co_await browser.get(cancelled.location);
        });
        auto login = start(f.session.login()->loginOidc());
        QTRY_VERIFY_WITH_TIMEOUT(login->done, 20000);
        QCOMPARE(login->error, std::optional<QString>(QStringLiteral("Authentication failed: no code received")));
        // The sign-in ends when the listener has the redirect; the browser may still be reading the page.
        QTRY_VERIFY(!f.session.browser->pages().isEmpty() && f.session.browser->pages().constLast().body.contains(
                                                                 "<h2>Authentication failed</h2><p>access_denied"));
        QVERIFY(!f.session.state().accessToken);
    }

    void cleanupTestCase() { m_server.stop(); }

private:
    ServerLauncher m_server;
};

QTEST_GUILESS_MAIN(TestAuthEndToEnd)
#include "tst_authendtoend.moc"
