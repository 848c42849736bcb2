// The session against a provider as strict as certified ones: refresh tokens rotate on every use, and one that
// comes back revokes its whole grant. Answers are held, lost or delivered out of order to put them in flight
// while the user signs out, signs in again or gives up.

#include "auth/sessionfixture.h"
#include "auth/taskoutcome.h"
#include "net/httpclient.h"
#include "quillet/services/syncapi.h"
#include "support/scriptedhttppeer.h"
#include "support/scriptedoidcprovider.h"

#include <QRegularExpression>
#include <QTest>

using namespace mirelune;
using namespace std::chrono_literals;
using authtest::start;

namespace {

const QString kDataPath = QStringLiteral("/api/data");
const QString kRegisterPath = QStringLiteral("/api/register-oidc");
const QString kRevocationPath = QStringLiteral("/oauth/v2/revoke");
const QString kUserKey = QStringLiteral("quillet-user");

// Peers first, so that they listen before the registry learns their addresses.
struct Peers {
    ScriptedOidcProvider idp;
    ScriptedHttpPeer api;
};

struct Fixture : Peers, authtest::SessionFixture {
    // Signed in as after an earlier start: access token "a1", refresh token "r1" stored and live at the provider.
    explicit Fixture(bool revocationOffered = true)
        : SessionFixture(idp.origin(), api.baseUrl(), revocationOffered ? kRevocationPath : QString())
    {
        idp.startGrant(QStringLiteral("r1"));
        store()->setOidcTokens(QStringLiteral("a1"), clock->now().addSecs(600));
        storeRefreshToken(QStringLiteral("r1"));
        UserState user;
        user.username = QStringLiteral("ada");
        user.userId = QStringLiteral("u1");
        store()->setUser(user);
        api.route("POST", kRegisterPath, ScriptedReply::json(200, R"({"user_id":"u1","username":"ada"})"));
    }

    std::shared_ptr<authtest::Outcome<HttpResponse>> get()
    {
        HttpRequest request;
        request.url = api.url(kDataPath);
        return start(registry.read(authClientProvider)->send(std::move(request)));
    }
    // An interactive sign-in whose browser comes straight back with `code`.
    std::shared_ptr<authtest::Outcome<void>> startSignIn(const QString &code)
    {
        browser->setScript(FakeBrowser::redirectBack({{{QStringLiteral("code"), code}}, {}, {}}));
        return start(login()->loginOidc());
    }
    void signOut()
    {
        auto logout = start(login()->logoutOidc());
        QTRY_VERIFY(logout->done);
        QVERIFY(!logout->error);
    }
    int registrations() const
    {
        int count = 0;
        for (const RecordedRequest &r : api.requests())
            count += r.path == kRegisterPath ? 1 : 0;
        return count;
    }
};

// Answers 200 only to the given bearer token, 401 to anything else.
ScriptedReply acceptOnly(const RecordedRequest &request, const QByteArray &token)
{
    if (request.header("authorization") == "Bearer " + token)
        return ScriptedReply::json(200, R"({"ok":true})");
    return ScriptedReply::json(401, R"({"error":"unauthorized"})");
}

// What is under way when the user signs out.
enum class InFlight {
    proactiveRenewal,   // the shell's renewal ahead of expiry
    renewalAfter401,    // a request refused with the old access token
    autoUnlockRegister, // the automatic sign-in, registering with the backend
    signInRegister,     // an interactive sign-in, registering with the backend
};

} // namespace

Q_DECLARE_METATYPE(InFlight)

class TestStrictProvider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signOutHoldsWhileAnAnswerIsOnItsWay_data()
    {
        QTest::addColumn<InFlight>("inFlight");
        QTest::addColumn<bool>("revocationOffered");
        QTest::addColumn<QStringList>("revoked");

        QTest::newRow("proactive renewal") << InFlight::proactiveRenewal << true << QStringList{QStringLiteral("r2")};
        QTest::newRow("proactive renewal, provider without revocation")
            << InFlight::proactiveRenewal << false << QStringList{};
        QTest::newRow("renewal after a 401") << InFlight::renewalAfter401 << true << QStringList{QStringLiteral("r2")};
        // The renewal was applied before the sign-out; the sign-out itself asks nothing of the provider.
        QTest::newRow("automatic sign-in registering") << InFlight::autoUnlockRegister << true << QStringList{};
        QTest::newRow("interactive sign-in registering")
            << InFlight::signInRegister << true << QStringList{QStringLiteral("r2")};
    }

    void signOutHoldsWhileAnAnswerIsOnItsWay()
    {
        QFETCH(InFlight, inFlight);
        QFETCH(bool, revocationOffered);
        QFETCH(QStringList, revoked);

        Fixture f(revocationOffered);
        f.api.route("GET", kDataPath, [](const RecordedRequest &r) { return acceptOnly(r, "a2"); });
        const bool registrationHeld = inFlight == InFlight::autoUnlockRegister || inFlight == InFlight::signInRegister;
        if (registrationHeld)
            f.api.route("POST", kRegisterPath,
                        ScriptedReply::json(200, R"({"user_id":"u1","username":"ada"})").heldBack());
        else
            f.idp.setDelivery(ScriptedOidcProvider::Delivery::hold);

        std::shared_ptr<authtest::Outcome<bool>> unlock;
        std::shared_ptr<authtest::Outcome<HttpResponse>> call;
        std::shared_ptr<authtest::Outcome<void>> signIn;
        switch (inFlight) {
        case InFlight::proactiveRenewal:
        case InFlight::autoUnlockRegister:
            unlock = start(tryAutoUnlock(&f.registry));
            break;
        case InFlight::renewalAfter401:
            f.store()->setOidcTokens(QStringLiteral("a1-revoked"));
            call = f.get();
            break;
        case InFlight::signInRegister:
            f.store()->clearOidcTokens();
            signIn = f.startSignIn(QStringLiteral("c1"));
            break;
        }
        if (registrationHeld)
            QTRY_COMPARE(f.api.heldReplies(), 1);
        else
            QTRY_COMPARE(f.idp.heldReplies(), 1);

        f.signOut();
        if (registrationHeld)
            QVERIFY(f.api.releaseHeld());
        else
            QVERIFY(f.idp.releaseHeld());
        if (unlock) {
            QTRY_VERIFY(unlock->done);
            QCOMPARE(unlock->value, std::optional<bool>(false));
        }
        if (call) {
            QTRY_VERIFY(call->done);
            QCOMPARE(call->value->status, 401);
        }
        if (signIn)
            QTRY_VERIFY(signIn->done);
        QTRY_COMPARE(f.idp.revokedTokens(), revoked);

        // Still signed out, and nothing of the late answer was kept or shown.
        const QuilletState state = f.state();
        QVERIFY(state.signedOut);
        QVERIFY(!state.accessToken && !state.refreshToken && !state.tokenExpiry);
        QVERIFY(state.user.isEmpty());
        QVERIFY(!f.store()->isOidcAuthenticated());
        QVERIFY(!f.storedRefreshToken());
        QCOMPARE(f.secure->entries().value(kUserKey), QStringLiteral("{}"));
        QVERIFY(!f.registry.read(syncApiProvider)->accessToken());
        QVERIFY(!f.sessionExpired());
        QCOMPARE(f.registrations(), registrationHeld ? 1 : 0);
        if (!revoked.isEmpty())
            QCOMPARE(f.idp.liveRefreshTokenOf(revoked.constFirst()), std::nullopt);
    }

    // A request refused with the old token renews; before the answer, the user signs in anew (a new grant).
    void renewalStartedBeforeASignInDoesNotReplaceItsTokens()
    {
        Fixture f;
        f.store()->setOidcTokens(QStringLiteral("a1-revoked"));
        f.api.route("GET", kDataPath, [](const RecordedRequest &r) { return acceptOnly(r, "a3"); });
        f.idp.setDelivery(ScriptedOidcProvider::Delivery::hold);
        auto call = f.get();
        QTRY_COMPARE(f.idp.heldReplies(), 1);

        f.idp.setDelivery(ScriptedOidcProvider::Delivery::answer);
        auto signIn = f.startSignIn(QStringLiteral("c1"));
        QTRY_VERIFY(signIn->done);
        QVERIFY2(!signIn->error, qPrintable(signIn->error.value_or(QString())));
        QCOMPARE(f.state().accessToken, std::optional<QString>(QStringLiteral("a3")));

        QVERIFY(f.idp.releaseHeld());
        QTRY_VERIFY(call->done);
        QTRY_COMPARE(f.idp.revokedTokens(), QStringList{QStringLiteral("r2")});
        // The sign-in's tokens stay, and the refused request goes through with them.
        QCOMPARE(f.state().accessToken, std::optional<QString>(QStringLiteral("a3")));
        QCOMPARE(f.state().refreshToken, std::optional<QString>(QStringLiteral("r3")));
        QCOMPARE(f.storedRefreshToken(), std::optional<QString>(QStringLiteral("r3")));
        QCOMPARE(call->value->status, 200);
        QVERIFY(!f.sessionExpired());
    }

    void rotatedTokenTheKeyringRefusedIsNotReplayedAfterARestart()
    {
        Fixture before; // "r1" stored by an earlier start
        before.secure->setFailurePolicy([](MemorySecureStore::Op op, const QString &key) -> std::optional<QString> {
            if (op == MemorySecureStore::Op::write && key == authtest::kRefreshTokenKey)
                return QStringLiteral("keyring locked");
            return std::nullopt;
        });
        QTest::ignoreMessage(QtWarningMsg, "storeRefreshToken: refresh token not persisted (keyring locked)");
        auto unlock = start(tryAutoUnlock(&before.registry));
        QTRY_VERIFY(unlock->done);
        QCOMPARE(unlock->value, std::optional<bool>(true));
        QCOMPARE(before.state().refreshToken, std::optional<QString>(QStringLiteral("r2")));
        // "r1" is used up at the provider, so it must not wait in the keyring for the next start.
        QVERIFY(!before.storedRefreshToken());

        // The next start finds no refresh token and leaves the grant alone instead of replaying "r1".
        authtest::SessionFixture after(before.idp.origin(), before.api.baseUrl());
        after.secure->entries() = before.secure->entries();
        auto again = start(tryAutoUnlock(&after.registry));
        QTRY_VERIFY(again->done);
        QCOMPARE(again->value, std::optional<bool>(false));
        QCOMPARE(before.idp.presentedRefreshTokens(), QStringList{QStringLiteral("r1")});
        QVERIFY(!before.idp.reuseDetected());
        QCOMPARE(before.idp.liveRefreshTokenOf(QStringLiteral("r1")), std::optional<QString>(QStringLiteral("r2")));
    }

    void lostAnswerIsNotSentAgainByTheHttpStack_data()
    {
        QTest::addColumn<bool>("codeExchange");
        QTest::newRow("renewal") << false;
        QTest::newRow("code exchange") << true;
    }

    // The provider acts on the request, then the connection drops before its answer.
    void lostAnswerIsNotSentAgainByTheHttpStack()
    {
        QFETCH(bool, codeExchange);
        Fixture f;
        f.idp.setDelivery(ScriptedOidcProvider::Delivery::drop);
        if (codeExchange) {
            f.store()->clearOidcTokens();
            auto signIn = f.startSignIn(QStringLiteral("c1"));
            QTRY_VERIFY(signIn->done);
            QVERIFY(signIn->error);
            QVERIFY(!f.state().accessToken);
        } else {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^OIDC token refresh failed: ")));
            auto renewal = start(f.refresher()->refreshAccessToken());
            QTRY_VERIFY(renewal->done);
            QCOMPARE(*renewal->value, std::nullopt);
            // The program's own quiet period decides when to ask again.
            QVERIFY(f.refresher()->lastFailureTime());
        }
        // The failure has reached the program, so any re-sending of the HTTP layer has happened by now.
        QCOMPARE(f.idp.tokenRequests(), 1);
        QVERIFY(!f.idp.reuseDetected());
    }

    void eachTokenRequestHasAConnectionOfItsOwn()
    {
        Fixture f;
        for (const QString &expected : {QStringLiteral("a2"), QStringLiteral("a3")}) {
            auto renewal = start(f.refresher()->refreshAccessToken());
            QTRY_VERIFY(renewal->done);
            QCOMPARE(*renewal->value, std::optional<QString>(expected));
        }
        const QList<RecordedRequest> &requests = f.idp.peer().requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests.at(0).connection != requests.at(1).connection);
        QCOMPARE(requests.at(0).header("connection"), std::optional<QByteArray>("close"));
        QCOMPARE(f.idp.presentedRefreshTokens(), (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
    }

    void silentProviderFailsTheAttemptAfter30Seconds_data()
    {
        QTest::addColumn<bool>("codeExchange");
        QTest::addColumn<QString>("error");
        QTest::newRow("renewal") << false
                                 << QStringLiteral("Token refresh failed: no answer from the identity provider "
                                                   "within 30 seconds");
        QTest::newRow("code exchange") << true
                                       << QStringLiteral("Token exchange failed: no answer from the identity "
                                                         "provider within 30 seconds");
    }

    void silentProviderFailsTheAttemptAfter30Seconds()
    {
        QFETCH(bool, codeExchange);
        QFETCH(QString, error);
        Fixture f;
        f.idp.setDelivery(ScriptedOidcProvider::Delivery::hang);
        std::shared_ptr<authtest::Outcome<void>> signIn;
        std::shared_ptr<authtest::Outcome<std::optional<QString>>> renewal;
        if (codeExchange) {
            f.store()->clearOidcTokens();
            signIn = f.startSignIn(QStringLiteral("c1"));
        } else {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("OIDC token refresh failed: ") + error));
            renewal = start(f.refresher()->refreshAccessToken());
        }
        QTRY_COMPARE(f.idp.tokenRequests(), 1);
        f.clock->advance(29s);
        QCoreApplication::processEvents();
        QVERIFY(!(signIn ? signIn->done : renewal->done));

        f.clock->advance(1s);
        if (signIn) {
            QTRY_VERIFY(signIn->done);
            QCOMPARE(signIn->error, std::optional<QString>(error));
            QVERIFY(!f.login()->loginInProgress());
            // A new attempt is welcome at once, and this time the provider answers.
            f.idp.setDelivery(ScriptedOidcProvider::Delivery::answer);
            auto retry = f.startSignIn(QStringLiteral("c2"));
            QTRY_VERIFY(retry->done);
            QVERIFY2(!retry->error, qPrintable(retry->error.value_or(QString())));
            QVERIFY(f.store()->isOidcAuthenticated());
        } else {
            QTRY_VERIFY(renewal->done);
            QCOMPARE(*renewal->value, std::nullopt);
            // The renewal is over: once the quiet period has passed, the next caller asks again.
            f.clock->advance(30s);
            f.idp.setDelivery(ScriptedOidcProvider::Delivery::answer);
            auto retry = start(f.refresher()->refreshAccessToken());
            QTRY_VERIFY(retry->done);
            QVERIFY(retry->value->has_value());
            QCOMPARE(f.idp.tokenRequests(), 2);
        }
    }

    // Requests sent with the old token: one is refused at once and renews, the other refusals arrive after the
    // renewal, in reverse order. Six in all, as many as Qt opens connections to one host at a time.
    void refusalsAfterARenewalUseItsTokenWithoutRenewingAgain()
    {
        Fixture f;
        f.store()->setOidcTokens(QStringLiteral("a1-revoked"));
        int refusedWithOld = 0;
        f.api.route("GET", kDataPath, [&refusedWithOld](const RecordedRequest &request) {
            if (request.header("authorization") != "Bearer a1-revoked")
                return acceptOnly(request, "a2");
            const ScriptedReply refused = ScriptedReply::json(401, R"({"error":"unauthorized"})");
            return ++refusedWithOld == 1 ? refused : refused.heldBack();
        });

        QList<std::shared_ptr<authtest::Outcome<HttpResponse>>> calls;
        for (int i = 0; i < 6; ++i)
            calls << f.get();
        QTRY_COMPARE(f.state().accessToken, std::optional<QString>(QStringLiteral("a2")));
        QTRY_COMPARE(f.api.heldReplies(), 5);
        for (int i = 4; i >= 0; --i)
            QVERIFY(f.api.releaseHeld(i));

        for (const auto &call : calls) {
            QTRY_VERIFY(call->done);
            QVERIFY2(!call->error, qPrintable(call->error.value_or(QString())));
            QCOMPARE(call->value->status, 200);
        }
        QCOMPARE(f.idp.tokenRequests(), 1);
        QCOMPARE(f.idp.presentedRefreshTokens(), QStringList{QStringLiteral("r1")});
        QCOMPARE(f.api.requestCount(), 12);
    }

    void cancelDuringTheCodeExchangeRevokesWhatItStillBrings()
    {
        Fixture f;
        f.store()->clearOidcTokens();
        f.idp.setDelivery(ScriptedOidcProvider::Delivery::hold);
        auto signIn = f.startSignIn(QStringLiteral("c1"));
        QTRY_COMPARE(f.idp.heldReplies(), 1);

        f.login()->cancelLogin();
        QVERIFY(!f.login()->loginInProgress());
        QTRY_VERIFY(signIn->done);
        QCOMPARE(signIn->error, std::optional<QString>(QStringLiteral("Sign-in cancelled")));

        // The provider answers after all: those tokens go back to it and nowhere else.
        QVERIFY(f.idp.releaseHeld());
        QTRY_COMPARE(f.idp.revokedTokens(), QStringList{QStringLiteral("r2")});
        QVERIFY(!f.state().accessToken);
        QCOMPARE(f.storedRefreshToken(), std::optional<QString>(QStringLiteral("r1")));
        QCOMPARE(f.registrations(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStrictProvider)
#include "tst_strictprovider.moc"
