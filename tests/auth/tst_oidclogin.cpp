/*
 * Signs in and refreshes tokens through the OIDC service, with a scripted HTTP peer as identity
 * provider, a fake browser in place of the user's and a clock that tests advance. Provider replies
 * and browser scripts have to be in place before start(), because the sign-in then runs on its own
 * while QTRY_VERIFY polls the outcome and lets the event loop serve the sockets. Afterwards a test
 * compares the outcome with the pages the browser received and the requests the provider recorded.
 * Several tests also probe the redirect port to see that the listener has closed.
 */
#include "auth/taskoutcome.h"
#include "core/clock.h"
#include "net/httpclientplain.h"
#include "quillet/services/oidcpkce.h"
#include "quillet/services/oidcservice.h"
#include "support/fakebrowser.h"
#include "support/scriptedhttppeer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

using namespace mirelune;
using namespace std::chrono_literals;
using authtest::start;

namespace {

const QString kClientId = QStringLiteral("mirelune-desktop");
// Compared byte for byte with what the listener serves, so a change to the page's wording or
// markup has to be made here too.
const QByteArray kSuccessPage =
    "<html><body><h2>Authentication successful</h2><p>You can close this tab and return to Mirelune.</p>"
    "<script>window.close();</script></body></html>";

// Expected both for a wrong state and for a code that comes with no state.
const QByteArray kMismatchPage = "<html><body><h2>Authentication failed</h2><p>state mismatch</p></body></html>";

// Tells whether a socket can listen on ::1. The probe closes when it goes out of scope, so nothing
// stays bound.
bool hasIPv6Loopback()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port, so the probe cannot fail because a fixed port is
    // taken.
    return probe.listen(QHostAddress(QHostAddress::LocalHostIPv6), 0);
}

// Connects for real and blocks for up to two seconds. The operating system completes the TCP
// handshake, so a listening port counts as accepting even before its owner has processed the
// connection.
bool portAccepts(quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(host), port);
    return socket.waitForConnected(2000);
}

// Takes the port from the redirect URI inside the first address the browser was asked to open. It
// is meaningful only once a sign-in has got that far, and later sign-ins on the same browser do
// not change it.
quint16 redirectPort(const FakeBrowser &browser)
{
    return static_cast<quint16>(FakeBrowser::redirectUriOf(browser.openedUrls().value(0)).port());
}

// Reads one field of a form body with percent-encoding undone, so "c%2Fo%2Bde" comes back as
// "c/o+de".
QString formValue(const RecordedRequest &request, const QString &key)
{
    return QUrlQuery(QString::fromLatin1(request.body)).queryItemValue(key, QUrl::FullyDecoded);
}

// An identity provider (scripted), a browser (fake) and the service under test, on a clock moved by hand.
struct Fixture {
    ScriptedHttpPeer idp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<PlainHttpClient> http = std::make_shared<PlainHttpClient>();
    // Members are initialised in declaration order, so the peer, client, browser and clock must
    // stay above the service that is built from them. The clock and browser are shared, which lets
    // a test steer them while the service is using them.
    OidcService service{OidcSettings{idp.baseUrl(), kClientId}, http, browser, clock};
};

// How the redirect treats the state value: left as the plan has it, removed, or replaced by a
// fixed wrong text.
enum class StateMode { real, none, forged };
using Values = QList<std::pair<QString, QString>>;

} // namespace

// Lets the enum be a test data column. The macro specialises a Qt template, so it has to stand
// outside the anonymous namespace. Values needs no such line, since Qt handles lists and pairs of
// known types itself.
Q_DECLARE_METATYPE(StateMode)

class TestOidcLogin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Follows one successful sign-in from the opened address to the closed listener. The code
    // contains "/" and "+", which would arrive changed if the redirect or the form body were
    // encoded carelessly.
    void signInExchangesTheCodeWithItsVerifier()
    {
        Fixture f;
        f.idp.route("POST", QStringLiteral("/oauth/v2/token"),
                    ScriptedReply::json(200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"));
        f.browser->setScript(FakeBrowser::redirectBack({{{QStringLiteral("code"), QStringLiteral("c/o+de")}}, {}, {}}));

        // The clock moves only by hand, so the expiry can be compared exactly: this moment plus
        // the 3600 seconds of expires_in.
        const QDateTime started = f.clock->now();
        auto login = start(f.service.login());
        QTRY_VERIFY(login->done);
        QVERIFY2(!login->error, qPrintable(login->error.value_or(QString())));
        QCOMPARE(login->value->accessToken, QStringLiteral("at"));
        QCOMPARE(login->value->refreshToken, std::optional<QString>(QStringLiteral("rt")));
        QCOMPARE(login->value->expiry, std::optional<QDateTime>(started.addSecs(3600)));

        // The browser saw the success page.
        QCOMPARE(f.browser->pages().size(), 1);
        QCOMPARE(f.browser->pages().at(0).status, 200);
        QCOMPARE(f.browser->pages().at(0).contentType, QByteArray("text/html"));
        QCOMPARE(f.browser->pages().at(0).body, kSuccessPage);

        // The redirect URI is localhost with the listener's port, and the exchange proves the challenge.
        const QUrl opened = f.browser->openedUrls().value(0);
        const QUrl redirectUri = FakeBrowser::redirectUriOf(opened);
        // The port is taken from the URI itself, so this pins down the rest: http, the name
        // localhost and no path or trailing slash. With no port in the URI, port() would be -1 and
        // the comparison would fail.
        QCOMPARE(redirectUri.toString(), QStringLiteral("http://localhost:") + QString::number(redirectUri.port()));
        QCOMPARE(opened.toString(QUrl::RemoveQuery), f.idp.baseUrl() + QStringLiteral("/oauth/v2/authorize"));
        QCOMPARE(f.idp.requestCount(), 1);
        const RecordedRequest &exchange = f.idp.requests().at(0);
        QCOMPARE(exchange.method, QByteArray("POST"));
        QCOMPARE(exchange.path, QStringLiteral("/oauth/v2/token"));
        QCOMPARE(exchange.header("content-type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
        QStringList keys;
        for (const auto &item : QUrlQuery(QString::fromLatin1(exchange.body)).queryItems())
            keys << item.first;
        // List comparison respects order, so this fixes the sequence of the fields as well as
        // their names, and an extra field fails it.
        QCOMPARE(keys, (QStringList{QStringLiteral("grant_type"), QStringLiteral("client_id"), QStringLiteral("code"),
                                    QStringLiteral("redirect_uri"), QStringLiteral("code_verifier")}));
        QCOMPARE(formValue(exchange, QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
        QCOMPARE(formValue(exchange, QStringLiteral("client_id")), kClientId);
        QCOMPARE(formValue(exchange, QStringLiteral("code")), QStringLiteral("c/o+de"));
        QCOMPARE(formValue(exchange, QStringLiteral("redirect_uri")), redirectUri.toString());
        const QString verifier = formValue(exchange, QStringLiteral("code_verifier"));
        // 43 characters is the shortest verifier that PKCE permits.
        QCOMPARE(verifier.size(), 43);
        // Hashing the verifier sent to the token endpoint must give the challenge sent earlier
        // through the browser; this ties the two halves of the flow together.
        QCOMPARE(OidcPkce::challengeFor(verifier),
                 QUrlQuery(opened).queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded));

        // The listener is gone.
        QVERIFY(!portAccepts(static_cast<quint16>(redirectUri.port())));
    }

    // The script asks for the icon before it follows the redirect. The sign-in must survive that
    // stray request, so the 404 page comes first and the success page second.
    void iconRequestGets404AndTheWaitGoesOn()
    {
        Fixture f;
        f.idp.route("POST", QStringLiteral("/oauth/v2/token"), ScriptedReply::json(200, R"({"access_token":"at"})"));
        f.browser->setScript(FakeBrowser::redirectBack(
            {{{QStringLiteral("code"), QStringLiteral("c")}}, {}, {QStringLiteral("/favicon.ico")}}));
        auto login = start(f.service.login());
        QTRY_VERIFY(login->done);
        QVERIFY2(!login->error, qPrintable(login->error.value_or(QString())));
        // The reply holds nothing but an access token. Missing optional fields give empty values
        // rather than an error or a made-up expiry.
        QVERIFY(!login->value->expiry);
        QVERIFY(!login->value->refreshToken);
        QCOMPARE(f.browser->pages().size(), 2);
        QCOMPARE(f.browser->pages().at(0).status, 404);
        QCOMPARE(f.browser->pages().at(0).body, QByteArray("not found"));
        QCOMPARE(f.browser->pages().at(1).status, 200);
    }

    // Each row gives the redirect's parameters and state, the token endpoint's reply, and then the
    // expected page, number of token requests and error. Values are streamed in the order of the
    // columns, whose names must match the QFETCH names.
    void failedAttempts_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<StateMode>("state");
        QTest::addColumn<QByteArray>("tokenReply");
        QTest::addColumn<int>("tokenStatus");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("tokenRequests");
        QTest::addColumn<QString>("error");

        const Values code{{QStringLiteral("code"), QStringLiteral("c")}};
        // The provider's error text is shown to the user as HTML, so "<b>&" must appear as
        // "&lt;b&gt;&amp;". No code came, hence no token request.
        QTest::newRow("error redirect with state")
            << Values{{QStringLiteral("error"), QStringLiteral("access_denied <b>&")}} << StateMode::real
            << QByteArray() << 200
            << QByteArray("<html><body><h2>Authentication failed</h2><p>access_denied &lt;b&gt;&amp;</p></body></html>")
            << 0 << QStringLiteral("Authentication failed: no code received");
        QTest::newRow("error redirect without state")
            << Values{{QStringLiteral("error"), QStringLiteral("server_error")}} << StateMode::none << QByteArray()
            << 200 << QByteArray("<html><body><h2>Authentication failed</h2><p>server_error</p></body></html>") << 0
            << QStringLiteral("Authentication failed: timed out");
        QTest::newRow("state mismatch") << code << StateMode::forged << QByteArray() << 200 << kMismatchPage << 0
                                        << QStringLiteral("Authentication failed: state mismatch");
        // A missing state is treated like a forged one: the code is not exchanged, as the zero
        // token requests show.
        QTest::newRow("code without state") << code << StateMode::none << QByteArray() << 200 << kMismatchPage << 0
                                            << QStringLiteral("Authentication failed: state mismatch");
        // The browser gets the success page although the sign-in fails, because that page answers
        // the redirect and not the token exchange. The error carries the endpoint's reply body
        // unchanged.
        QTest::newRow("token endpoint refuses")
            << code << StateMode::real << QByteArray(R"({"error":"invalid_grant"})") << 400 << kSuccessPage << 1
            << QStringLiteral("Token exchange failed: {\"error\":\"invalid_grant\"}");
        // A number sent as text is rejected even though the status is 200 and an access token is
        // present.
        QTest::newRow("expires_in as text")
            << code << StateMode::real << QByteArray(R"({"access_token":"at","expires_in":"3600"})") << 200
            << kSuccessPage << 1 << QStringLiteral("Invalid token reply: \"expires_in\" is not a whole number");
    }

    void failedAttempts()
    {
        QFETCH(Values, values);
        QFETCH(StateMode, state);
        QFETCH(QByteArray, tokenReply);
        QFETCH(int, tokenStatus);
        QFETCH(QByteArray, page);
        QFETCH(int, tokenRequests);
        QFETCH(QString, error);

        Fixture f;
        // Routed even for rows that expect no exchange, so an unwanted one would be answered and
        // show up in the request count.
        f.idp.route("POST", QStringLiteral("/oauth/v2/token"), ScriptedReply::json(tokenStatus, tokenReply));
        FakeBrowser::RedirectPlan plan{values, {}, {}};
        // StateMode::real has no branch: the plan's untouched state stands for it. Assigning an
        // empty optional has to mean something else, namely a redirect without state.
        if (state == StateMode::none)
            plan.state = std::optional<QString>();
        else if (state == StateMode::forged)
            plan.state = std::optional<QString>(QStringLiteral("forged-state"));
        f.browser->setScript(FakeBrowser::redirectBack(plan));

        auto login = start(f.service.login());
        QTRY_VERIFY(login->done);
        QCOMPARE(login->error, std::optional<QString>(error));
        // The sign-in can end before the browser has finished reading its page, so the page checks
        // have to wait for the script.
        QTRY_VERIFY(f.browser->scriptFinished());
        QCOMPARE(f.browser->pages().size(), 1);
        QCOMPARE(f.browser->pages().at(0).status, 200);
        QCOMPARE(f.browser->pages().at(0).body, page);
        QCOMPARE(f.idp.requestCount(), tokenRequests);
        QVERIFY(!portAccepts(redirectPort(*f.browser)));
    }

    // The listener has to be open before the browser is asked, since the address carries its port.
    // A refusal must therefore close it again. The check relies on the fake browser recording the
    // address it refused.
    void browserThatCannotOpenFailsAndClosesTheListener()
    {
        Fixture f;
        f.browser->setRefuses(true);
        auto login = start(f.service.login());
        QTRY_VERIFY(login->done);
        QCOMPARE(login->error, std::optional<QString>(QStringLiteral("Could not open browser for authentication")));
        QVERIFY(!portAccepts(redirectPort(*f.browser)));
    }

    // Checks that the limit counts from the last request and not from the start: 299 quiet
    // seconds, an icon request, another 299 seconds, then one more. The sign-in ends 599 seconds
    // after it began but exactly 300 after the icon.
    void waitRunsOutAfter300QuietSeconds()
    {
        Fixture f; // the browser opens the page and nobody ever signs in
        auto login = start(f.service.login());
        // The port is known only from the opened address, so the test has to wait for it before
        // going on.
        QTRY_COMPARE(f.browser->openedUrls().size(), 1);
        const quint16 port = redirectPort(*f.browser);
        const QUrl redirectUri = FakeBrowser::redirectUriOf(f.browser->openedUrls().at(0));

        f.clock->advance(299s);
        // Gives a sign-in that wrongly ended here the chance to report it; without this turn of
        // the event loop the next check could pass too early.
        QCoreApplication::processEvents();
        QVERIFY(!login->done);

        // Any request restarts the wait.
        auto icon = start(f.browser->get(redirectUri.resolved(QUrl(QStringLiteral("/favicon.ico")))));
        // The clock may move on only after the icon request was answered, or the restart of the
        // wait would not be certain.
        QTRY_VERIFY(icon->done);
        QCOMPARE(icon->value->status, 404);
        f.clock->advance(299s);
        QCoreApplication::processEvents();
        QVERIFY(!login->done);
        QVERIFY(portAccepts(port));

        // Reaching 300 seconds is enough; the limit need not be exceeded.
        f.clock->advance(1s);
        QTRY_VERIFY(login->done);
        QCOMPARE(login->error, std::optional<QString>(QStringLiteral("Authentication failed: timed out")));
        QVERIFY(!portAccepts(port));
        QCOMPARE(f.idp.requestCount(), 0);
    }

    void redirectArrivesOnEitherLoopbackAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
        QTest::newRow("IPv6") << QStringLiteral("::1");
    }

    // "localhost" in the redirect URI may resolve to either address first; both must reach the listener.
    void redirectArrivesOnEitherLoopbackAddress()
    {
        QFETCH(QString, host);
        // Skips just the IPv6 row; the IPv4 row still runs on such a machine.
        if (host == QStringLiteral("::1") && !hasIPv6Loopback())
            QSKIP("this machine has no IPv6 loopback");
        Fixture f;
        f.idp.route("POST", QStringLiteral("/oauth/v2/token"), ScriptedReply::json(200, R"({"access_token":"at"})"));
        // The captured host lives in the lambda object and not in the coroutine's frame. It is
        // read before the co_await, so the coroutine does not need it after suspending.
        f.browser->setScript([host](FakeBrowser &browser, QUrl opened) -> QCoro::Task<> {
            QUrl target = FakeBrowser::redirectUriOf(opened);
            // Replaces the name localhost but keeps the port, so the request goes to one chosen
            // address.
            target.setHost(host);
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("code"), QStringLiteral("c"));
            // The state must be echoed from the opened address, or the redirect would be answered
            // with the mismatch page.
            query.addQueryItem(QStringLiteral("state"), FakeBrowser::stateOf(opened));
            target.setQuery(query);
            co_await browser.get(target);
        });

        auto login = start(f.service.login());
        QTRY_VERIFY(f.browser->scriptFinished());
        QCOMPARE(f.browser->pages().size(), 1);
        // QUrl returns an IPv6 host without its brackets, so "::1" can be compared directly.
        QCOMPARE(f.browser->pages().at(0).url.host(), host);
        QCOMPARE(f.browser->pages().at(0).status, 200);
        QCOMPARE(f.browser->pages().at(0).body, kSuccessPage);
        QTRY_VERIFY(login->done);
        QVERIFY2(!login->error, qPrintable(login->error.value_or(QString())));
        QCOMPARE(login->value->accessToken, QStringLiteral("at"));
        // The provider still sees the redirect URI it was given.
        QCOMPARE(formValue(f.idp.requests().at(0), QStringLiteral("redirect_uri")),
                 QStringLiteral("http://localhost:") + QString::number(redirectPort(*f.browser)));
        QVERIFY(!portAccepts(redirectPort(*f.browser), host));
    }

    void refreshSendsTheRefreshGrant_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("refreshToken");

        QTest::newRow("rotated") << 200 << QByteArray(R"({"access_token":"a2","refresh_token":"r2"})") << QString()
                                 << QStringLiteral("r2");
        // A reply without a refresh token must hand back the one that was sent, or the caller
        // would lose its means to refresh again.
        QTest::newRow("kept when the reply has none")
            << 200 << QByteArray(R"({"access_token":"a2","expires_in":60})") << QString() << QStringLiteral("r1");
        QTest::newRow("refused") << 400 << QByteArray(R"({"error":"invalid_grant"})")
                                 << QStringLiteral("Token refresh failed: {\"error\":\"invalid_grant\"}") << QString();
        // Only status 200 counts as success here, even if another 2xx reply carries a usable
        // access token.
        QTest::newRow("201 is not 200") << 201 << QByteArray(R"({"access_token":"a2"})")
                                        << QStringLiteral("Token refresh failed: {\"access_token\":\"a2\"}")
                                        << QString();
    }

    void refreshSendsTheRefreshGrant()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        QFETCH(QString, refreshToken);

        Fixture f;
        f.idp.route("POST", QStringLiteral("/oauth/v2/token"), ScriptedReply::json(status, reply));
        auto refresh = start(f.service.refresh(QStringLiteral("r1")));
        QTRY_VERIFY(refresh->done);
        // One request in failing rows too: a refused refresh is not retried.
        QCOMPARE(f.idp.requestCount(), 1);
        const RecordedRequest &request = f.idp.requests().at(0);
        QCOMPARE(request.header("content-type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
        // Compared as raw text, so the order of the fields counts as well as their values.
        QCOMPARE(QString::fromLatin1(request.body),
                 QStringLiteral("grant_type=refresh_token&client_id=mirelune-desktop&refresh_token=r1"));
        // An empty error column marks a row that must succeed. In the other rows the refreshToken
        // column is not looked at, because there is no value to read.
        if (error.isEmpty()) {
            QVERIFY2(!refresh->error, qPrintable(refresh->error.value_or(QString())));
            QCOMPARE(refresh->value->accessToken, QStringLiteral("a2"));
            QCOMPARE(refresh->value->refreshToken, std::optional<QString>(refreshToken));
        } else {
            QCOMPARE(refresh->error, std::optional<QString>(error));
        }
    }
};

// Creates a QCoreApplication without a GUI, which gives the sockets and the QTRY macros their
// event loop.
QTEST_GUILESS_MAIN(TestOidcLogin)
#include "tst_oidclogin.moc"
