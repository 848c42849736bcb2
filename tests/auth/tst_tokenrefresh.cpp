/*
 * Runs the renewal of access tokens against two scripted HTTP peers, one in the role of the
 * identity provider and one as the backend. A 401 from the backend makes the client ask the
 * provider for a new token and send the request once more. The tests script the routes first,
 * start a task, wait for its outcome and then compare the recorded requests with the session state
 * and the secure store. Time comes from the fixture's clock, which the tests move by hand, so the
 * quiet period of 30 seconds passes without waiting.
 */
#include "auth/sessionfixture.h"
#include "auth/taskoutcome.h"
#include "net/httpclientplain.h"
#include "quillet/services/authclient.h"
#include "quillet/services/syncapi.h"
#include "support/scriptedhttppeer.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace mirelune;
using namespace std::chrono_literals;
using authtest::start;

namespace {

const QString kTokenPath = QStringLiteral("/oauth/v2/token");
const QString kDataPath = QStringLiteral("/api/data");
const QString kRegisterPath = QStringLiteral("/api/register-oidc");

// Answers 200 only to the given bearer token, 401 to anything else.
ScriptedHttpPeer::Handler acceptOnly(QByteArray token)
{
    // The token is captured by value because the peer calls the handler long after acceptOnly()
    // has returned.
    return [token](const RecordedRequest &request) {
        if (request.header("authorization") == "Bearer " + token)
            return ScriptedReply::json(200, R"({"ok":true})");
        return ScriptedReply::json(401, R"({"error":"unauthorized"})");
    };
}

// A provider's refresh grant with rotation: the newest refresh token works once, anything else ends the grant.
struct Grant {
    // Number of the newest refresh token; only "r" followed by this number is accepted.
    int issued = 1; // "r1" is live at the start
    // Never reset: once the grant has ended, even the newest token is refused.
    bool revoked = false;
    // In order of arrival, with the refused tokens included.
    QStringList presented;

    // With issued at 1, "r1" moves it to 2 and is answered with "a2" and "r2". If "r1" then comes
    // again, it no longer equals "r2", the grant ends, and a later "r2" gets a 400 as well.
    ScriptedReply answer(const RecordedRequest &request)
    {
        // A form body has the syntax of a URL query, so QUrlQuery can take it apart. A missing
        // field gives an empty string, which matches no issued token.
        const QString token = QUrlQuery(QString::fromLatin1(request.body))
                                  .queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
        presented << token;
        if (revoked || token != QStringLiteral("r") + QString::number(issued)) {
            revoked = true;
            return ScriptedReply::json(400, R"({"error":"invalid_grant"})");
        }
        ++issued;
        const QByteArray n = QByteArray::number(issued);
        return ScriptedReply::json(200, R"({"access_token":"a)" + n + R"(","refresh_token":"r)" + n +
                                            R"(","expires_in":600})");
    }
};

// The peers are the first base because bases are constructed in this order, and SessionFixture is
// given the addresses of idp and api.
struct Fixture : authtest::Peers, authtest::SessionFixture {
    Fixture() : SessionFixture(idp.baseUrl(), api.baseUrl())
    {
        // Set without an expiry. Most routes below accept "new" and not this token, which is what
        // brings about the first 401.
        store()->setOidcTokens(QStringLiteral("old"));
        // Goes to the secure store, so a test can take the refresh token away by clearing
        // secure->entries() while the access token stays.
        storeRefreshToken(QStringLiteral("r1"));
    }

    std::shared_ptr<authtest::Outcome<HttpResponse>> send(HttpRequest request)
    {
        // Returns as soon as the task is started. The caller has to wait for `done` before it
        // reads the value or the error.
        return start(registry.read(authClientProvider)->send(std::move(request)));
    }
    std::shared_ptr<authtest::Outcome<HttpResponse>> get(const QString &path = kDataPath)
    {
        HttpRequest request;
        request.url = api.url(path);
        return send(std::move(request));
    }
    int requestsTo(const ScriptedHttpPeer &peer, const QString &path)
    {
        int count = 0;
        for (const RecordedRequest &r : peer.requests())
            count += r.path == path ? 1 : 0;
        return count;
    }
};

} // namespace

// Each test function and each data row builds a Fixture of its own, so peers, stores and clock
// start afresh; the captured log lines are shared by the whole program.
class TestTokenRefresh : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tenConcurrent401sShareOneRenewal()
    {
        Fixture f;
        f.api.route("GET", kDataPath, acceptOnly("new"));
        // The provider answers only once every first attempt has been refused and waits for the one renewal.
        f.idp.route("POST", kTokenPath, [&f](const RecordedRequest &) {
            // qWaitFor() keeps the event loop running inside the handler, so the remaining
            // refusals can still reach their callers. If the ten do not gather within its time
            // limit, the 500 makes the test fail instead of hanging.
            if (!QTest::qWaitFor([&f]() { return f.refresher()->renewalWaiters() == 10; }))
                return ScriptedReply::json(500, R"({"error":"not every caller joined the renewal"})");
            return ScriptedReply::json(200, R"({"access_token":"new","refresh_token":"r2","expires_in":600})");
        });

        QList<std::shared_ptr<authtest::Outcome<HttpResponse>>> calls;
        for (int i = 0; i < 10; ++i)
            calls << f.get();
        for (const auto &call : calls) {
            QTRY_VERIFY(call->done);
            QVERIFY2(!call->error, qPrintable(call->error.value_or(QString())));
            QCOMPARE(call->value->status, 200);
        }
        // Ten refusals, yet a single token request. With a rotating provider a second one would
        // present a refresh token that is already used up.
        QCOMPARE(f.idp.requestCount(), 1);
        int withOld = 0;
        int withNew = 0;
        for (const RecordedRequest &r : f.api.requests()) {
            withOld += r.header("authorization") == "Bearer old" ? 1 : 0;
            withNew += r.header("authorization") == "Bearer new" ? 1 : 0;
        }
        // Each call takes exactly two attempts, one with either token: 20 requests for ten calls.
        QCOMPARE(withOld, 10);
        QCOMPARE(withNew, 10);
        QCOMPARE(f.state().accessToken, std::optional<QString>(QStringLiteral("new")));
        // Can be compared exactly because the fixture's clock stands still unless a test advances
        // it.
        QCOMPARE(f.state().tokenExpiry, std::optional<QDateTime>(f.clock->now().addSecs(600)));
        QCOMPARE(f.storedRefreshToken(), std::optional<QString>(QStringLiteral("r2")));
        QVERIFY(!f.sessionExpired());
        // The sync API has to hand out the renewed token too, not the one it knew before.
        QCOMPARE(f.registry.read(syncApiProvider)->accessToken(), std::optional<QString>(QStringLiteral("new")));
    }

    void noStoredRefreshTokenExpiresTheSessionWithoutARequest()
    {
        Fixture f;
        // Only the secure store is emptied. The access token "old" is still in the state, so the
        // request goes out and is refused.
        f.secure->entries().clear();
        f.api.route("GET", kDataPath, acceptOnly("new"));
        // Has to be set before the request. Having no refresh token is an ordinary state and must
        // not be logged as a failed renewal.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("refresh failed")));

        auto call = f.get();
        QTRY_VERIFY(call->done);
        QCOMPARE(call->value->status, 401);
        QVERIFY(f.sessionExpired());
        QCOMPARE(f.idp.requestCount(), 0);
        // Without a new token there is nothing to repeat the request with.
        QCOMPARE(f.api.requestCount(), 1);
        // No failure time means that no quiet period begins.
        QVERIFY(!f.refresher()->lastFailureTime());
    }

    void failedRenewalKeepsQuietFor30Seconds()
    {
        Fixture f;
        // A token with a recognizable text: the exact comparison of the log below would show it if
        // the message quoted it.
        storeSecretRefreshToken(f);
        f.idp.route("POST", kTokenPath, ScriptedReply::json(400, R"({"error":"invalid_grant"})"));
        f.api.route("GET", kDataPath, acceptOnly("new"));
        const QDateTime failedAt = f.clock->now();

        // The buffer is global, so lines from an earlier capture would otherwise be counted here.
        authtest::capturedLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(authtest::captureMessages);
        auto first = start(f.refresher()->refreshAccessToken());
        QTRY_VERIFY(first->done);
        // Put back once the renewal is over, so that later messages go to Qt Test again.
        qInstallMessageHandler(previous);
        // Two levels: the task has finished with a result, and that result is "no token". A failed
        // renewal is reported this way and not as an error of the task.
        QVERIFY(first->value && !*first->value);
        QCOMPARE(f.idp.requestCount(), 1);
        QCOMPARE(authtest::capturedLines,
                 QStringList{
                     QStringLiteral("OIDC token refresh failed: Token refresh failed: {\"error\":\"invalid_grant\"}")});
        QCOMPARE(f.refresher()->lastFailureTime(), std::optional<QDateTime>(failedAt));
        // The stored refresh token survives a failed renewal.
        QCOMPARE(f.storedRefreshToken(), std::optional<QString>(QStringLiteral("r1-secret")));

        // Inside the window: no request, and a 401 expires the session at once.
        f.clock->advance(29'999ms);
        // One millisecond short of the limit, the call has to come back empty without asking the
        // provider; the request count below stays at 1.
        auto quiet = start(f.refresher()->refreshAccessToken());
        QTRY_VERIFY(quiet->done);
        QVERIFY(!*quiet->value);
        auto call = f.get();
        QTRY_VERIFY(call->done);
        QCOMPARE(call->value->status, 401);
        QVERIFY(f.sessionExpired());
        QCOMPARE(f.idp.requestCount(), 1);

        // At T + 30 s the provider is asked again; this time it agrees, which also ends the expired session.
        f.clock->advance(1ms);
        // Takes the place of the 400 route. An access token alone makes a sufficient reply.
        f.idp.route("POST", kTokenPath, ScriptedReply::json(200, R"({"access_token":"new"})"));
        // 29'999 ms + 1 ms is exactly 30 s, so the end of the window already counts as outside it.
        auto again = start(f.refresher()->refreshAccessToken());
        QTRY_VERIFY(again->done);
        QCOMPARE(f.idp.requestCount(), 2);
        QCOMPARE(*again->value, std::optional<QString>(QStringLiteral("new")));
        QVERIFY(!f.sessionExpired());
        // A success clears the failure time; if it stayed, it could hold back later renewals.
        QVERIFY(!f.refresher()->lastFailureTime());
    }

    void repeatedRequestAnswered401IsReturnedAsItIs()
    {
        Fixture f;
        // Refuses every token, the renewed one included.
        f.api.route("GET", kDataPath, ScriptedReply::json(401, R"({"error":"revoked"})"));
        f.idp.route("POST", kTokenPath, ScriptedReply::json(200, R"({"access_token":"new"})"));
        auto call = f.get();
        QTRY_VERIFY(call->done);
        QCOMPARE(call->value->status, 401);
        QCOMPARE(call->value->body, QByteArray(R"({"error":"revoked"})"));
        // The first attempt and one repeat. A second 401 does not start another round, or a
        // backend that keeps refusing would cause an endless loop.
        QCOMPARE(f.api.requestCount(), 2);
        QCOMPARE(f.idp.requestCount(), 1);
        QCOMPARE(f.api.requests().at(1).header("authorization"), std::optional<QByteArray>("Bearer new"));
        // The renewal itself worked, so the second 401 is an answer for the caller and no sign of
        // an expired session.
        QVERIFY(!f.sessionExpired());
    }

    void repeatCarriesMethodHeadersAndBody()
    {
        Fixture f;
        f.api.route("PUT", kDataPath, acceptOnly("new"));
        f.idp.route("POST", kTokenPath, ScriptedReply::json(200, R"({"access_token":"new"})"));
        HttpRequest request;
        request.method = "PUT";
        // The query is there to see that the repeat uses the whole URL and not just the path.
        request.url = f.api.url(kDataPath + QStringLiteral("?a=1"));
        request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        request.headers.set(QStringLiteral("X-Extra"), QStringLiteral("kept"));
        request.body = R"({"name":"x"})";
        auto call = f.send(request);
        QTRY_VERIFY(call->done);
        QCOMPARE(call->value->status, 200);
        QCOMPARE(f.api.requestCount(), 2);
        // Index 0 is the refused attempt, index 1 the repeat.
        const RecordedRequest &repeat = f.api.requests().at(1);
        QCOMPARE(repeat.method, QByteArray("PUT"));
        QCOMPARE(repeat.rawQuery, QByteArray("a=1"));
        QCOMPARE(repeat.body, QByteArray(R"({"name":"x"})"));
        // Set as "X-Extra" and looked up in lower case, since HTTP header names ignore case.
        QCOMPARE(repeat.header("x-extra"), std::optional<QByteArray>("kept"));
        QCOMPARE(repeat.header("content-type"), std::optional<QByteArray>("application/json"));
    }

    void streamedRequestIsNotRepeated()
    {
        Fixture f;
        f.api.route("POST", kDataPath, acceptOnly("new"));
        f.idp.route("POST", kTokenPath, ScriptedReply::json(200, R"({"access_token":"new"})"));
        auto device = std::make_shared<QBuffer>();
        // Must come before open(): QBuffer ignores setData() while it is open.
        device->setData("streamed bytes");
        device->open(QIODevice::ReadOnly);
        HttpRequest request;
        request.method = "POST";
        request.url = f.api.url(kDataPath);
        request.bodyDevice = device;
        auto call = f.send(request);
        QTRY_VERIFY(call->done);
        // The first attempt has already read from the device, so a repeat could not be relied on
        // to send the same body. The caller gets the 401 and has to decide.
        QCOMPARE(call->value->status, 401);
        QCOMPARE(f.api.requestCount(), 1);
        // The token was still renewed for the next request.
        QCOMPARE(f.idp.requestCount(), 1);
        QCOMPARE(f.state().accessToken, std::optional<QString>(QStringLiteral("new")));
    }

    void storeTokenReplacesTheClientsOwnHeader_data()
    {
        // Dereferenced below without a check, so each row must hold a value. The empty case is an
        // empty string and not a nullopt.
        QTest::addColumn<std::optional<QString>>("storeToken");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("store token wins") << std::optional<QString>(QStringLiteral("t")) << QByteArray("Bearer t");
        QTest::newRow("empty store token leaves it")
            << std::optional<QString>(QString()) << QByteArray("Bearer from-client");
    }

    void storeTokenReplacesTheClientsOwnHeader()
    {
        QFETCH(std::optional<QString>, storeToken);
        QFETCH(QByteArray, sent);
        Fixture f;
        f.store()->setOidcTokens(*storeToken);
        f.api.route("GET", kDataPath, ScriptedReply::json(200, "{}"));
        HttpRequest request;
        request.url = f.api.url(kDataPath);
        request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer from-client"));
        auto call = f.send(request);
        QTRY_VERIFY(call->done);
        // The store's token replaces the header instead of being added to it; an empty one must
        // not send a bare "Bearer " in place of the client's own.
        QCOMPARE(f.api.requests().at(0).header("authorization"), std::optional<QByteArray>(sent));
    }

    void replyWithoutRefreshTokenKeepsTheStoredOne()
    {
        Fixture f;
        // OAuth lets a provider leave refresh_token out when the old one stays valid. Overwriting
        // "r1" with nothing would make the next renewal impossible.
        f.idp.route("POST", kTokenPath, ScriptedReply::json(200, R"({"access_token":"new","expires_in":60})"));
        auto renewal = start(f.refresher()->refreshAccessToken());
        QTRY_VERIFY(renewal->done);
        QCOMPARE(*renewal->value, std::optional<QString>(QStringLiteral("new")));
        QCOMPARE(f.storedRefreshToken(), std::optional<QString>(QStringLiteral("r1")));
        QCOMPARE(f.state().refreshToken, std::optional<QString>(QStringLiteral("r1")));
        QCOMPARE(f.state().tokenExpiry, std::optional<QDateTime>(f.clock->now().addSecs(60)));
    }

    void brokenRefreshTokenRecordCountsAsAFailedRenewal()
    {
        Fixture f;
        // A record that exists but cannot be read is treated differently from a missing one: it is
        // logged and sets the failure time, although no request is sent.
        f.secure->entries()[authtest::kRefreshTokenKey] = QStringLiteral("not json");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^OIDC token refresh failed: ")));
        auto renewal = start(f.refresher()->refreshAccessToken());
        QTRY_VERIFY(renewal->done);
        QVERIFY(!*renewal->value);
        QVERIFY(f.refresher()->lastFailureTime());
        QCOMPARE(f.idp.requestCount(), 0);
    }

    void autoUnlock_data()
    {
        QTest::addColumn<int>("registerStatus");
        QTest::addColumn<QByteArray>("registerReply");
        QTest::addColumn<QString>("logLine"); // empty: nothing logged
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("userId");

        QTest::newRow("registered") << 200 << QByteArray(R"({"user_id":"u1","username":"ada"})") << QString()
                                    << QStringLiteral("ada") << QStringLiteral("u1");
        // Without a username in the reply, the user id serves as the name.
        QTest::newRow("registered without a name")
            << 200 << QByteArray(R"({"user_id":"u1"})") << QString() << QStringLiteral("u1") << QStringLiteral("u1");
        // A 409 counts as success and logs nothing. Its reply names no user, so the one already
        // known stays.
        QTest::newRow("already known") << 409 << QByteArray(R"({"message":"User already registered"})") << QString()
                                       << QStringLiteral("previous") << QStringLiteral("p1");
        // The failure is logged with the text from the reply's "error" field, and the known user
        // stays here too.
        QTest::newRow("backend fails") << 500 << QByteArray(R"({"error":"database locked"})")
                                       << QStringLiteral("Auto-login register failed: database locked")
                                       << QStringLiteral("previous") << QStringLiteral("p1");
    }

    void autoUnlock()
    {
        QFETCH(int, registerStatus);
        QFETCH(QByteArray, registerReply);
        QFETCH(QString, logLine);
        QFETCH(QString, username);
        QFETCH(QString, userId);

        Fixture f;
        // A user from an earlier session, so that the rows in which registration brings no user
        // can show that it is kept.
        UserState previous;
        previous.username = QStringLiteral("previous");
        previous.userId = QStringLiteral("p1");
        f.store()->setUser(previous);
        // Raised beforehand, so that the check at the end proves that the unlock lowers it.
        f.registry.set(sessionExpiredProvider, true);
        f.idp.route("POST", kTokenPath, ScriptedReply::json(200, R"({"access_token":"new","refresh_token":"r2"})"));
        f.api.route("POST", kRegisterPath, ScriptedReply::json(registerStatus, registerReply));
        // The pattern matches every warning that is not empty, so a row without a log line has to
        // stay silent.
        if (logLine.isEmpty())
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        else
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logLine));

        // The shell's start-up, its proactive timer and a resume may all ask at once.
        auto a = start(f.refresher()->tryAutoUnlock());
        // One call goes through the refresher and one through the free function. Both have to join
        // the same run, hence a single token request and a single registration below.
        auto b = start(tryAutoUnlock(&f.registry));
        QTRY_VERIFY(a->done && b->done);
        // True in all rows, even after the 500: the unlock depends on the renewal and not on the
        // registration.
        QCOMPARE(a->value, std::optional<bool>(true));
        QCOMPARE(b->value, std::optional<bool>(true));
        QCOMPARE(f.idp.requestCount(), 1);
        QCOMPARE(f.api.requestCount(), 1);
        const RecordedRequest &registration = f.api.requests().at(0);
        // Registration needs the token just obtained, so it can only follow the renewal.
        QCOMPARE(registration.header("authorization"), std::optional<QByteArray>("Bearer new"));
        QCOMPARE(registration.body, QByteArray("{}"));
        QCOMPARE(f.state().user.username, std::optional<QString>(username));
        QCOMPARE(f.state().user.userId, std::optional<QString>(userId));
        QVERIFY(!f.sessionExpired());
        QCOMPARE(f.storedRefreshToken(), std::optional<QString>(QStringLiteral("r2")));
    }

    void rotatedRefreshTokenWinsWhenTheStoreCannotKeepIt()
    {
        Fixture f; // "r1" stored, as after a restart
        // A standard provider: each refresh token works once; one presented again revokes the whole grant.
        auto grant = std::make_shared<Grant>();
        // The handler shares ownership of the grant, while the test keeps its own pointer to
        // inspect it afterwards.
        f.idp.route("POST", kTokenPath, [grant](const RecordedRequest &request) { return grant->answer(request); });
        // "a2" from the first renewal is refused, which forces a second one.
        f.api.route("GET", kDataPath, acceptOnly("a3"));
        // A returned text makes the operation fail with that reason, nullopt lets it pass. Only
        // writes fail, so the used-up "r1" can still be removed.
        f.secure->setFailurePolicy([](MemorySecureStore::Op op, const QString &) -> std::optional<QString> {
            if (op == MemorySecureStore::Op::write)
                return QStringLiteral("keyring locked");
            return std::nullopt;
        });
        QTest::failOnWarning(QRegularExpression(QStringLiteral("refresh failed")));
        // Each ignoreMessage() call covers one occurrence and fails the test if it does not come:
        // two renewals, two refused writes.
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, "storeRefreshToken: refresh token not persisted (keyring locked)");

        auto first = start(f.refresher()->refreshAccessToken());
        QTRY_VERIFY(first->done);
        QCOMPARE(*first->value, std::optional<QString>(QStringLiteral("a2")));
        // "r1" is used up: a later start must not find it.
        QVERIFY(!f.storedRefreshToken());

        // The next renewal, on a 401, must present the rotated token the store could not keep.
        auto call = f.get();
        // The call is refused with "a2", presents "r2", receives "a3" and "r3", and is repeated
        // with success.
        QTRY_VERIFY(call->done);
        QCOMPARE(call->value->status, 200);
        // Presenting "r1" a second time would have ended the grant, so the token held in memory
        // has to win over the store.
        QCOMPARE(grant->presented, (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
        QVERIFY(!grant->revoked);
        QCOMPARE(f.state().accessToken, std::optional<QString>(QStringLiteral("a3")));
        QCOMPARE(f.state().refreshToken, std::optional<QString>(QStringLiteral("r3")));
        QVERIFY(f.state().isOidcAuthenticated(f.clock->now()));
        QVERIFY(!f.sessionExpired());
        QVERIFY(!f.refresher()->lastFailureTime());
    }

    void autoUnlockWithoutStoredTokenIsFalse()
    {
        Fixture f;
        f.secure->entries().clear();
        auto run = start(f.refresher()->tryAutoUnlock());
        QTRY_VERIFY(run->done);
        // Nothing to unlock with is a normal result, not an error.
        QCOMPARE(run->value, std::optional<bool>(false));
        // Counts cannot be negative, so a sum of 0 means that neither peer was contacted.
        QCOMPARE(f.idp.requestCount() + f.api.requestCount(), 0);
    }

    void authClientEntryClosesItsInnerClientOnDispose()
    {
        Fixture f;
        // This reference keeps the client alive after invalidate(). The plain pointer below
        // therefore stays valid, the closing cannot come from a destructor, and the new client
        // cannot reuse the old address.
        const std::shared_ptr<HttpClient> client = f.registry.read(authClientProvider);
        // The registry hands out the base type; the cast is needed to reach inner().
        auto *auth = dynamic_cast<AuthClient *>(client.get());
        QVERIFY(auth);
        auto *plain = dynamic_cast<PlainHttpClient *>(auth->inner().get());
        QVERIFY(plain);
        QVERIFY(!plain->isClosed());
        f.registry.invalidate(authClientProvider);
        QVERIFY(plain->isClosed());
        // The next read has to build a new client, as the old one is closed.
        QVERIFY(f.registry.read(authClientProvider) != client);
    }

private:
    // Declared outside the slots section, so Qt Test does not run it as a test.
    static void storeSecretRefreshToken(Fixture &f) { f.storeRefreshToken(QStringLiteral("r1-secret")); }
};

QTEST_GUILESS_MAIN(TestTokenRefresh)
#include "tst_tokenrefresh.moc"
