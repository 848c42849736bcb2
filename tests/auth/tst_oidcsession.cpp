/*
 * Runs sign-in, sign-out and account deletion through the login object and the provider registry,
 * against one scripted peer as identity provider and another as backend. The fixture prepares a
 * sign-in that succeeds at the provider, so a test mostly adds the backend's replies, starts the
 * operation and waits for its outcome. It then checks the places where a session leaves traces:
 * the live state, the stored refresh token, the API client and the requests each peer recorded.
 * Time moves only when a test advances the clock.
 */
#include "auth/sessionfixture.h"
#include "auth/taskoutcome.h"
#include "quillet/services/syncapi.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QTest>
#include <QUrlQuery>

using namespace mirelune;
using namespace std::chrono_literals;
using authtest::start;

namespace {

const QString kTokenPath = QStringLiteral("/oauth/v2/token");
const QString kRegisterPath = QStringLiteral("/api/register-oidc");
const QString kAccountPath = QStringLiteral("/api/account");
// The token values are distinctive on purpose of the log check, which searches the captured lines
// for them.
const QByteArray kTokenReply =
    R"({"access_token":"at-secret","refresh_token":"rt-secret","id_token":"id","expires_in":3600})";

// Bases are constructed in the order listed. Peers must come first, because SessionFixture is
// given the base URLs of peers that have to exist by then.
struct Fixture : authtest::Peers, authtest::SessionFixture {
    Fixture() : SessionFixture(idp.baseUrl(), api.baseUrl())
    {
        idp.route("POST", kTokenPath, ScriptedReply::json(200, kTokenReply));
        // By default the browser returns at once with a code. Tests that need a sign-in to hang
        // replace this script before they start it.
        browser->setScript(
            FakeBrowser::redirectBack({{{QStringLiteral("code"), QStringLiteral("code-secret")}}, {}, {}}));
        // A user record from earlier, so that tests can tell whether a sign-in replaced it or left
        // it alone.
        UserState previous;
        previous.username = QStringLiteral("previous");
        previous.userId = QStringLiteral("p1");
        store()->setUser(previous);
    }
};

} // namespace

class TestOidcSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Covers a sign-in that works at both peers: tokens and user reach the state, the refresh
    // token reaches storage, and the backend is asked once.
    void signInRegistersAndKeepsTheRefreshToken()
    {
        Fixture f;
        f.api.route("POST", kRegisterPath, ScriptedReply::json(200, R"({"user_id":"u1","username":"ada"})"));
        // Set beforehand so that the later check proves the sign-in clears the mark, rather than
        // finding it unset.
        f.registry.set(sessionExpiredProvider, true);

        authtest::capturedLines.clear();
        // Message handlers apply to the whole process, so the old one is remembered and put back
        // after the sign-in.
        const QtMessageHandler previous = qInstallMessageHandler(authtest::captureMessages);
        auto login = start(f.login()->loginOidc());
        // Holds without any turn of the event loop: the flag is raised in the part of the sign-in
        // that runs before it first suspends. That is what lets an immediate second call be
        // refused.
        QVERIFY(f.login()->loginInProgress());
        QTRY_VERIFY(login->done);
        qInstallMessageHandler(previous);
        QVERIFY2(!login->error, qPrintable(login->error.value_or(QString())));

        QVERIFY(!f.login()->loginInProgress());
        const QuilletState state = f.state();
        QCOMPARE(state.accessToken, std::optional<QString>(QStringLiteral("at-secret")));
        QCOMPARE(state.refreshToken, std::optional<QString>(QStringLiteral("rt-secret")));
        // The clock has not moved since the sign-in, so the expiry is exactly 3600 seconds from
        // now.
        QCOMPARE(state.tokenExpiry, std::optional<QDateTime>(f.clock->now().addSecs(3600)));
        QVERIFY(!state.signedOut);
        QCOMPARE(state.user.username, std::optional<QString>(QStringLiteral("ada")));
        QCOMPARE(state.user.userId, std::optional<QString>(QStringLiteral("u1")));
        QVERIFY(!f.sessionExpired());
        QCOMPARE(f.storedRefreshToken(), std::optional<QString>(QStringLiteral("rt-secret")));
        // The API client must see the new token too, as it is the one that sends it to the
        // backend.
        QCOMPARE(f.registry.read(syncApiProvider)->accessToken(), std::optional<QString>(QStringLiteral("at-secret")));

        QCOMPARE(f.api.requestCount(), 1);
        const RecordedRequest &registration = f.api.requests().at(0);
        QCOMPARE(registration.method, QByteArray("POST"));
        QCOMPARE(registration.body, QByteArray("{}"));
        QCOMPARE(registration.header("authorization"), std::optional<QByteArray>("Bearer at-secret"));
        QCOMPARE(registration.header("accept"), std::optional<QByteArray>("application/json"));
        QCOMPARE(registration.header("content-type"), std::optional<QByteArray>("application/json"));

        // Nothing secret reached the log.
        const QString verifier = QUrlQuery(QString::fromLatin1(f.idp.requests().at(0).body))
                                     .queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded);
        // The verifier differs from one sign-in to the next, so it is taken from the recorded
        // exchange, while the other secrets are fixed texts. as_const keeps the loop from
        // detaching the list.
        for (const QString &line : std::as_const(authtest::capturedLines))
            for (const QString &secret :
                 {QStringLiteral("at-secret"), QStringLiteral("rt-secret"), QStringLiteral("code-secret"), verifier})
                QVERIFY2(!line.contains(secret), qPrintable(line));
    }

    // Each row pairs a backend reply to the registration with the expected error, empty for
    // success, and with whether the refresh token ends up in storage.
    void registrationOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("refreshTokenStored");

        // A conflict means the user is known already, so it counts as success and its error text
        // is not reported.
        QTest::newRow("409 with the backend's message")
            << 409 << QByteArray(R"({"message":"User already registered","error":"User already registered"})")
            << QString() << true;
        QTest::newRow("409 without a body") << 409 << QByteArray() << QString() << true;
        QTest::newRow("500 with an error text")
            << 500 << QByteArray(R"({"error":"database locked"})") << QStringLiteral("database locked") << false;
        // With no JSON to take a message from, the error falls back to the status code.
        QTest::newRow("502 without JSON")
            << 502 << QByteArray("<html>bad gateway</html>") << QStringLiteral("HTTP 502") << false;
        // Status 200 is not enough: without a user_id the registration fails, and the refresh
        // token is not stored.
        QTest::newRow("reply without user_id")
            << 200 << QByteArray(R"({"username":"x"})")
            << QStringLiteral("Invalid registration reply: \"user_id\" is missing or not a text") << false;
    }

    // Separates the two stages of a sign-in. The provider succeeds in each row, so the access
    // token is there whatever the backend says.
    void registrationOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        QFETCH(bool, refreshTokenStored);

        Fixture f;
        f.api.route("POST", kRegisterPath, ScriptedReply::json(status, reply));
        auto login = start(f.login()->loginOidc());
        QTRY_VERIFY(login->done);
        // An outcome without an error becomes an empty text, which matches the empty error column
        // of the rows that succeed.
        QCOMPARE(login->error.value_or(QString()), error);
        // Signed in for this run in every case, with the previous user record kept.
        QCOMPARE(f.state().accessToken, std::optional<QString>(QStringLiteral("at-secret")));
        QCOMPARE(f.state().user.username, std::optional<QString>(QStringLiteral("previous")));
        // Storage depends on the registration: after a failed one, the refresh token is not kept
        // there although the access token is in the state.
        QCOMPARE(f.storedRefreshToken().has_value(), refreshTokenStored);
        QVERIFY(!f.login()->loginInProgress());
    }

    void secondSignInDuringTheFirstIsRefused()
    {
        Fixture f;
        f.browser->setScript({}); // the user has not finished in the browser yet
        f.api.route("POST", kRegisterPath, ScriptedReply::json(200, R"({"user_id":"u1"})"));
        auto first = start(f.login()->loginOidc());
        // Once the address is opened the first sign-in is waiting for its redirect, which is the
        // moment the second one has to be tried.
        QTRY_COMPARE(f.browser->openedUrls().size(), 1);
        auto second = start(f.login()->loginOidc());
        QTRY_VERIFY(second->done);
        QCOMPARE(second->error, std::optional<QString>(QStringLiteral("A login is already in progress")));
        // Still one address: the refused attempt was turned away before it reached the browser,
        // and the first goes on undisturbed.
        QCOMPARE(f.browser->openedUrls().size(), 1);
        QVERIFY(!first->done);

        // The first attempt runs out; the flag goes with it and a new attempt may start.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("no redirect received in time")));
        // The whole waiting time in one step. The expected message must be announced before this,
        // as running out is what logs it; Qt Test also fails the test if it never appears.
        f.clock->advance(300s);
        QTRY_VERIFY(first->done);
        QCOMPARE(first->error, std::optional<QString>(QStringLiteral("Authentication failed: timed out")));
        QVERIFY(!f.login()->loginInProgress());
        QVERIFY(!f.state().accessToken);

        f.browser->setScript(FakeBrowser::redirectBack({{{QStringLiteral("code"), QStringLiteral("c")}}, {}, {}}));
        auto third = start(f.login()->loginOidc());
        QTRY_VERIFY(third->done);
        QVERIFY2(!third->error, qPrintable(third->error.value_or(QString())));
    }

    // The provider's page never loads, and the user gives up.
    void cancelEndsTheWaitAtOnce()
    {
        Fixture f;
        // With an empty script nothing comes back from the browser, so the sign-in stays waiting
        // until it is cancelled.
        f.browser->setScript({});
        f.api.route("POST", kRegisterPath, ScriptedReply::json(200, R"({"user_id":"u1"})"));
        auto first = start(f.login()->loginOidc());
        QTRY_COMPARE(f.browser->openedUrls().size(), 1);
        // Kept for the request after the cancel, which has to go to the first attempt's own port.
        const QUrl firstRedirect = FakeBrowser::redirectUriOf(f.browser->openedUrls().at(0));

        f.login()->cancelLogin();
        // The flag drops within cancelLogin() itself, before the cancelled coroutine is seen to
        // end.
        QVERIFY(!f.login()->loginInProgress());
        // The listener is closed before anything else runs.
        QCOMPARE(awaitTask(f.browser->get(firstRedirect)).status, 0);

        // A new sign-in starts at once; the end of the cancelled one does not clear its flag.
        auto second = start(f.login()->loginOidc());
        QTRY_VERIFY(first->done);
        QCOMPARE(first->error, std::optional<QString>(QStringLiteral("Sign-in cancelled")));
        QCOMPARE(f.browser->openedUrls().size(), 2);
        // The first attempt has ended by now, so a flag that is still up belongs to the second.
        // The refusal that follows shows that it still guards against a further sign-in.
        QVERIFY(f.login()->loginInProgress());
        auto refused = start(f.login()->loginOidc());
        QTRY_VERIFY(refused->done);
        QCOMPARE(refused->error, std::optional<QString>(QStringLiteral("A login is already in progress")));

        // This time the browser comes back.
        f.browser->setScript(FakeBrowser::redirectBack({{{QStringLiteral("code"), QStringLiteral("c")}}, {}, {}}));
        f.login()->cancelLogin();
        // Started straight after the cancel, without waiting for the second attempt to finish, so
        // the two overlap.
        auto third = start(f.login()->loginOidc());
        QTRY_VERIFY(second->done && third->done);
        QCOMPARE(second->error, std::optional<QString>(QStringLiteral("Sign-in cancelled")));
        QVERIFY2(!third->error, qPrintable(third->error.value_or(QString())));
        QCOMPARE(f.state().accessToken, std::optional<QString>(QStringLiteral("at-secret")));
        QVERIFY(!f.login()->loginInProgress());
        // Three sign-ins but one token exchange: the cancelled ones never got a code to exchange.
        QCOMPARE(f.idp.requestCount(), 1);
    }

    void signOutForgetsTheSessionButNotTheDevice()
    {
        Fixture f;
        f.api.route("POST", kRegisterPath, ScriptedReply::json(200, R"({"user_id":"u1","username":"ada"})"));
        // Two preferences that belong to the device and not to the session, so they have to
        // survive the sign-out.
        f.preferences->setValue(QStringLiteral("device_id"), QStringLiteral("dev-1"));
        f.preferences->setValue(QStringLiteral("themeMode"), QStringLiteral("dark"));
        // Placed in secure storage by hand, to show that sign-out removes this entry along with
        // the refresh token.
        f.secure->entries()[QStringLiteral("quillet-passphrase")] = QStringLiteral("old design");
        auto login = start(f.login()->loginOidc());
        QTRY_VERIFY(login->done);
        QVERIFY(!login->error);
        // Counted after the sign-in, so that its own requests do not hide or imitate any made by
        // the sign-out.
        const int idpRequests = f.idp.requestCount();
        const int apiRequests = f.api.requestCount();

        auto logout = start(f.login()->logoutOidc());
        QTRY_VERIFY(logout->done);
        QVERIFY(!logout->error);
        const QuilletState state = f.state();
        QVERIFY(state.signedOut);
        QVERIFY(!state.accessToken && !state.refreshToken && !state.tokenExpiry);
        // Sign-out empties the user record as well as the tokens, so no name from the old session
        // stays in the state.
        QVERIFY(state.user.isEmpty());
        QVERIFY(!f.storedRefreshToken());
        QVERIFY(!f.secure->entries().contains(QStringLiteral("quillet-passphrase")));
        QVERIFY(!f.registry.read(syncApiProvider)->accessToken());
        QCOMPARE(f.preferences->string(QStringLiteral("device_id")), std::optional<QString>(QStringLiteral("dev-1")));
        QCOMPARE(f.preferences->string(QStringLiteral("themeMode")), std::optional<QString>(QStringLiteral("dark")));
        // Signing out asks nothing of anyone.
        QCOMPARE(f.idp.requestCount(), idpRequests);
        QCOMPARE(f.api.requestCount(), apiRequests);
    }

    void deleteAccount_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");

        QTest::newRow("deleted") << 200 << QByteArray(R"({"deleted":true})") << QString();
        QTest::newRow("refused") << 403 << QByteArray(R"({"message":"Not allowed"})") << QStringLiteral("Not allowed");
        // A 200 reply that cannot be read does not confirm the deletion, so it is reported as an
        // error and the session is kept.
        QTest::newRow("reply is not JSON")
            << 200 << QByteArray("deleted") << QStringLiteral("Invalid reply from /api/account: not JSON");
    }

    // The session may be dropped only when the backend has confirmed the deletion; after any of
    // the failing replies the user stays signed in and can try again.
    void deleteAccount()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);

        Fixture f;
        f.api.route("POST", kRegisterPath, ScriptedReply::json(200, R"({"user_id":"u1","username":"ada"})"));
        f.api.route("DELETE", kAccountPath, ScriptedReply::json(status, reply));
        auto login = start(f.login()->loginOidc());
        QTRY_VERIFY(login->done);

        auto deletion = start(f.login()->deleteAccount());
        QTRY_VERIFY(deletion->done);
        QCOMPARE(deletion->error.value_or(QString()), error);
        // The registration was recorded first, so the deletion is the last request.
        const RecordedRequest &request = f.api.requests().constLast();
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.path, kAccountPath);
        QCOMPARE(request.header("authorization"), std::optional<QByteArray>("Bearer at-secret"));
        // The error column decides all three checks. "deleted" has no error, so the session is
        // marked signed out and both tokens are gone; "refused" has one, so the opposite holds.
        QCOMPARE(f.state().signedOut, error.isEmpty());
        QCOMPARE(f.state().accessToken.has_value(), !error.isEmpty());
        QCOMPARE(f.storedRefreshToken().has_value(), !error.isEmpty());
    }

    // The API client is tied to the base URL: it stays the same object across a sign-in and is
    // replaced when the URL changes.
    void syncApiFollowsTheApiBaseUrl()
    {
        Fixture f;
        ScriptedHttpPeer moved;
        f.api.route("POST", kRegisterPath, ScriptedReply::json(200, R"({"user_id":"u1","username":"ada"})"));
        moved.route("DELETE", kAccountPath, ScriptedReply::json(200, R"({"deleted":true})"));
        // Holding this pointer keeps the first client alive, so its address cannot be reused and
        // the later inequality really means a different object.
        const std::shared_ptr<SyncApi> first = f.registry.read(syncApiProvider);
        QCOMPARE(first->baseUrl(), f.api.baseUrl());

        // Signing in changes tokens and user, not the base URL: the client that registered is kept.
        auto login = start(f.login()->loginOidc());
        QTRY_VERIFY(login->done);
        QVERIFY2(!login->error, qPrintable(login->error.value_or(QString())));
        QCOMPARE(f.registry.read(syncApiProvider), first);

        // Changes the setting alone. The next read of the provider must then build a client for
        // the new address, without another sign-in.
        f.registry.set(authtest::backendUrl, moved.baseUrl());
        const std::shared_ptr<SyncApi> second = f.registry.read(syncApiProvider);
        QVERIFY(second != first);
        QCOMPARE(second->baseUrl(), moved.baseUrl());
        QCOMPARE(second->accessToken(), std::optional<QString>(QStringLiteral("at-secret")));

        // Account calls now reach the new backend, with the session's token.
        auto deletion = start(f.login()->deleteAccount());
        QTRY_VERIFY(deletion->done);
        QVERIFY2(!deletion->error, qPrintable(deletion->error.value_or(QString())));
        QCOMPARE(moved.requestCount(), 1);
        QCOMPARE(moved.requests().at(0).header("authorization"), std::optional<QByteArray>("Bearer at-secret"));
        // The old backend has seen the registration and nothing since, so the deletion did not go
        // there.
        QCOMPARE(f.api.requestCount(), 1);
    }

    // Calls the request method directly with a verb it does not support. The error must come
    // before anything is sent, which is why the backend needs no route and records no request.
    void unsupportedMethodIsRefused()
    {
        Fixture f;
        auto call = start(f.registry.read(syncApiProvider)->_request("PUT", QStringLiteral("/api/x")));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, std::optional<QString>(QStringLiteral("Unsupported method: PUT")));
        QCOMPARE(f.api.requestCount(), 0);
    }
};

// The tests need an event loop for sockets and coroutines but no window system, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestOidcSession)
#include "tst_oidcsession.moc"
