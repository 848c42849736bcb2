// End-to-end tests of the identity provider and API authentication of mirelune-server.
#include "support/serverlauncher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace mirelune;

namespace {

using Fields = QList<std::pair<QString, QString>>;

// Builds the token request that redeems a code from ServerLauncher::authorize(). The redirect URI
// and the verifier must be the ones the code was requested with, because the server compares them;
// the fault tests change one field at a time through replaced().
Fields codeExchange(const ServerLauncher::Authorization &auth)
{
    return {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("client_id"), QStringLiteral("mirelune-desktop")},
            {QStringLiteral("code"), auth.code},
            {QStringLiteral("redirect_uri"), auth.redirectUri},
            {QStringLiteral("code_verifier"), auth.verifier}};
}

// Works on its own copy, so the caller's list can be sent again unchanged. A key that is not in
// the list changes nothing and raises no error, so a misspelt key in a test row would send the
// valid request.
Fields replaced(Fields fields, const QString &key, const QString &value)
{
    for (auto &field : fields)
        if (field.first == key)
            field.second = value;
    return fields;
}

// A complete, valid authorisation request, used both as the query of a GET and as the base of the
// form that is posted. The code challenge can be a fixed text, because no test redeems a code
// obtained with these fields.
Fields authorizeFields(const QString &redirectUri, const QString &state)
{
    return {{QStringLiteral("client_id"), QStringLiteral("mirelune-desktop")},
            {QStringLiteral("response_type"), QStringLiteral("code")},
            {QStringLiteral("redirect_uri"), redirectUri},
            {QStringLiteral("scope"), QStringLiteral("openid")},
            {QStringLiteral("state"), state},
            {QStringLiteral("code_challenge"), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM")},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
}

// Encodes keys and values separately, so that an "&", "=" or "+" inside a value is not read as
// form syntax. The state "a b+c/d=" becomes "a%20b%2Bc%2Fd%3D".
QByteArray encoded(const Fields &fields)
{
    QByteArray out;
    // The separator goes before each pair but the first, so there is no stray "&" at either end:
    // two pairs give "a=1&b=2".
    for (const auto &[key, value] : fields)
        out += (out.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    return out;
}

// Percent-encoding leaves only ASCII characters, so the conversion from Latin-1 loses nothing.
QString authorizeQuery(const QString &redirectUri, const QString &state)
{
    return QString::fromLatin1(encoded(authorizeFields(redirectUri, state)));
}

} // namespace

// All tests but accessTokensExpire use one server, with accounts and sessions that last from test
// to test. Each test therefore gets its own code or tokens and does not rely on those of another:
// some tests use them up, revoke them, move the clock past their end or delete the account. The
// server's clock is shared as well, which is why cleanup() sets it back after every test function
// and data row, including failed ones.
class TestServerOAuth : public QObject {
    Q_OBJECT

private:
    ServerLauncher m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        // Checked once here, because later tests sign in as alice and search for her password in
        // the stored files.
        QVERIFY(!m_server.userPassword(QStringLiteral("alice")).isEmpty());
    }

    // A test that moves the server's clock leaves it where the next one expects it.
    void cleanup() { QVERIFY(m_server.setClockOffset(0)); }

    void signInGivesWorkingTokens()
    {
        const DevTokens tokens = m_server.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        QVERIFY(!tokens.refreshToken.isEmpty());
        // The default lifetime in seconds; accessTokensExpire shortens it with a start option.
        QCOMPARE(tokens.expiresIn, 900);
        // Two dots separate the three parts of a signed JWT: header, payload and signature. Only
        // this shape is checked, not the signature.
        QCOMPARE(tokens.idToken.count(QLatin1Char('.')), 2);
        const ServerReply reply =
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(tokens.accessToken));
        // Either answer shows that the token was accepted: 200 if alice had no account yet, 409 if
        // she had one. A refused token would give 401.
        QVERIFY(reply.status == 200 || reply.status == 409);
    }

    void passwordsAreNotStoredInTheClear()
    {
        QFile config(m_server.dataDir() + QStringLiteral("/server.json"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray text = config.readAll();
        // Shows that the user records are in this file; without it, not finding the password below
        // would prove little.
        QVERIFY(text.contains("password_hash"));
        // The search needs a password that is not empty, since every text contains the empty
        // string.
        QVERIFY(!text.contains(m_server.userPassword(QStringLiteral("alice")).toUtf8()));
        // The server's output must not repeat Authorization headers, which would put usable tokens
        // into its log.
        QVERIFY(!m_server.output().contains(QStringLiteral("Bearer")));
    }

    // Each row replaces one field of an otherwise valid exchange, so the expected status and error
    // can be put down to that field alone.
    void codeExchangeFaults_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // 43 characters is the shortest verifier that PKCE allows, so this row is refused because
        // the verifier does not match the challenge, not because of its length. The next row
        // covers the length.
        QTest::newRow("wrong verifier") << "code_verifier" << QString(QLatin1Char('a')).repeated(43) << 400
                                        << "invalid_grant";
        QTest::newRow("short verifier") << "code_verifier"
                                        << "abc" << 400 << "invalid_grant";
        QTest::newRow("other redirect_uri") << "redirect_uri"
                                            << "http://localhost:1" << 400 << "invalid_grant";
        // The one row with 401: here it is the client that is refused, not what it sent.
        QTest::newRow("unknown client") << "client_id"
                                        << "someone-else" << 401 << "invalid_client";
        QTest::newRow("unknown code") << "code"
                                      << "not-a-code" << 400 << "invalid_grant";
        QTest::newRow("unsupported grant") << "grant_type"
                                           << "password" << 400 << "unsupported_grant_type";
    }

    void codeExchangeFaults()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Every row needs a code of its own, because a failed exchange can use the code up.
        const auto auth = m_server.authorize(QStringLiteral("bob"));
        QVERIFY2(auth.error.isEmpty(), qPrintable(auth.error));
        const ServerReply bad = m_server.tokenRequest(replaced(codeExchange(auth), field, value));
        QCOMPARE(bad.status, status);
        QCOMPARE(bad.error(), error);
        // A refusal must not carry a token beside the error.
        QVERIFY(!bad.body.contains("access_token"));
        // A failed attempt with the right client uses the code up; it cannot be retried with the right values.
        if (field != QLatin1String("client_id") && field != QLatin1String("code") &&
            field != QLatin1String("grant_type")) {
            // The verifier and redirect_uri rows get here. The other three are left out: one comes
            // from an unknown client, one never presents the real code and one does not ask for a
            // code exchange. The retry is correct in every field, so its 400 can only come from
            // the code being spent.
            const ServerReply retry = m_server.tokenRequest(codeExchange(auth));
            QCOMPARE(retry.status, 400);
        }
    }

    // An authorisation code lives 60 s and a refresh token 30 days, by the server's clock.
    void codesAndRefreshTokensExpire_data()
    {
        // The flag selects what is aged, a refresh token or the code itself; "later" is how many
        // seconds the clock is moved on before it is used.
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<qint64>("later");
        QTest::addColumn<int>("status");
        QTest::newRow("code after 59 s") << false << qint64(59) << 200;
        QTest::newRow("code after 61 s") << false << qint64(61) << 400;
        QTest::newRow("refresh token after 29 days") << true << qint64(29 * 86400) << 200;
        // 30 * 86400 + 1 is 2592001 seconds, which still fits the int in which the product is
        // computed before it is widened.
        QTest::newRow("refresh token after 30 days and a second") << true << qint64(30 * 86400 + 1) << 400;
    }

    void codesAndRefreshTokensExpire()
    {
        QFETCH(bool, refresh);
        QFETCH(qint64, later);
        QFETCH(int, status);
        const auto auth = m_server.authorize(QStringLiteral("bob"));
        QVERIFY2(auth.error.isEmpty(), qPrintable(auth.error));
        QString refreshToken;
        if (refresh) {
            // The code is redeemed before the clock moves. Otherwise it would have expired long
            // before the 29 or 30 days were over, and the row would fail without testing the
            // refresh token.
            const ServerReply tokens = m_server.tokenRequest(codeExchange(auth));
            QCOMPARE(tokens.status, 200);
            refreshToken = tokens.object().value(QStringLiteral("refresh_token")).toString();
        }
        // Has to come after the code or token was issued; moved earlier, the clock would stamp it
        // with the later time and nothing would have aged.
        QVERIFY(m_server.setClockOffset(later));
        const ServerReply reply =
            refresh ? m_server.tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                             {QStringLiteral("client_id"), QStringLiteral("mirelune-desktop")},
                                             {QStringLiteral("refresh_token"), refreshToken}})
                    : m_server.tokenRequest(codeExchange(auth));
        QCOMPARE(reply.status, status);
        if (status != 200)
            QCOMPARE(reply.error(), QStringLiteral("invalid_grant"));
    }

    void codeIsSingleUseAndReuseRevokesItsTokens()
    {
        const auto auth = m_server.authorize(QStringLiteral("bob"));
        QVERIFY2(auth.error.isEmpty(), qPrintable(auth.error));
        const ServerReply first = m_server.tokenRequest(codeExchange(auth));
        QCOMPARE(first.status, 200);
        // The answer contains tokens, so no cache may keep it.
        QCOMPARE(first.header("Cache-Control"), QByteArray("no-store"));
        const QString access = first.object().value(QStringLiteral("access_token")).toString();
        // The token is shown to work first, so that the 401 at the end can be put down to the
        // second use of the code.
        QCOMPARE(m_server.request("GET", QStringLiteral("/api/radio/tags"), {}, bearer(access)).status, 200);

        const ServerReply second = m_server.tokenRequest(codeExchange(auth));
        QCOMPARE(second.status, 400);
        QCOMPARE(second.error(), QStringLiteral("invalid_grant"));
        // A code that turns up twice may have leaked, so the second use also ends what the first
        // one was given. The same request got 200 a few lines above.
        QCOMPARE(m_server.request("GET", QStringLiteral("/api/radio/tags"), {}, bearer(access)).status, 401);
    }

    void refreshRotatesTheRefreshToken()
    {
        const DevTokens tokens = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        // Kept as a list because it is sent twice unchanged and a third time with the new token in
        // place of the old.
        const Fields refresh = {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                {QStringLiteral("client_id"), QStringLiteral("mirelune-desktop")},
                                {QStringLiteral("refresh_token"), tokens.refreshToken}};
        const ServerReply renewed = m_server.tokenRequest(refresh);
        QCOMPARE(renewed.status, 200);
        const QJsonObject json = renewed.object();
        const QString newAccess = json.value(QStringLiteral("access_token")).toString();
        const QString newRefresh = json.value(QStringLiteral("refresh_token")).toString();
        // The check for empty matters: a missing field reads as an empty string, which would also
        // differ from the old token.
        QVERIFY(!newAccess.isEmpty() && newAccess != tokens.accessToken);
        QVERIFY(!newRefresh.isEmpty() && newRefresh != tokens.refreshToken);
        QCOMPARE(json.value(QStringLiteral("expires_in")).toInt(), 900);

        // Each refresh token works once; the renewal above used this one up.
        const ServerReply reused = m_server.tokenRequest(refresh);
        QCOMPARE(reused.status, 400);
        QCOMPARE(reused.error(), QStringLiteral("invalid_grant"));

        // Unlike the reuse of a code, presenting the spent refresh token does not end the renewed
        // session: both the new access token and the new refresh token still work afterwards.
        QCOMPARE(m_server.request("GET", QStringLiteral("/api/radio/countries"), {}, bearer(newAccess)).status, 200);
        const ServerReply again = m_server.tokenRequest(replaced(refresh, QStringLiteral("refresh_token"), newRefresh));
        QCOMPARE(again.status, 200);
    }

    void refreshTokenIsBoundToItsClient()
    {
        const DevTokens tokens = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        const ServerReply reply =
            m_server.tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                   {QStringLiteral("client_id"), QStringLiteral("other")},
                                   {QStringLiteral("refresh_token"), tokens.refreshToken}});
        // Only the client id differs from a valid refresh. 401 rather than the 400 of a bad token
        // tells that the client was refused.
        QCOMPARE(reply.status, 401);
    }

    void nonLoopbackRedirectUrisAreRefused_data()
    {
        QTest::addColumn<QString>("redirectUri");
        QTest::newRow("https") << "https://localhost:8000";
        QTest::newRow("remote host") << "http://example.com:8000";
        // The host only begins like the loopback address, so comparing the start of the text would
        // accept it.
        QTest::newRow("lookalike host") << "http://127.0.0.1.example.com/";
        // What stands before the "@" is user info, so the host is example.com and not localhost.
        QTest::newRow("user info") << "http://localhost@example.com/";
        QTest::newRow("custom scheme") << "mirelune://callback";
        QTest::newRow("private address") << "http://192.168.1.2:8000";
        QTest::newRow("empty") << "";
    }

    void nonLoopbackRedirectUrisAreRefused()
    {
        QFETCH(QString, redirectUri);
        const ServerReply reply = m_server.request("GET", QStringLiteral("/oauth/v2/authorize?") +
                                                              authorizeQuery(redirectUri, QStringLiteral("s")));
        QCOMPARE(reply.status, 400);
        // The server has to answer by itself here. Reporting the error by redirect would send the
        // browser to the very address that was refused.
        QVERIFY(reply.header("Location").isEmpty());
        // Nor may the user be asked for a password on behalf of such an address.
        QVERIFY(!reply.body.contains("<form"));
    }

    void loopbackRedirectUrisShowTheForm_data()
    {
        QTest::addColumn<QString>("redirectUri");
        QTest::newRow("localhost") << "http://localhost:53682";
        QTest::newRow("ipv4 loopback") << "http://127.0.0.1:53682/callback";
        // The brackets are URL syntax; they keep the colons of the IPv6 address apart from the one
        // before the port.
        QTest::newRow("ipv6 loopback") << "http://[::1]:53682";
    }

    void loopbackRedirectUrisShowTheForm()
    {
        QFETCH(QString, redirectUri);
        const ServerReply reply = m_server.request("GET", QStringLiteral("/oauth/v2/authorize?") +
                                                              authorizeQuery(redirectUri, QStringLiteral("s")));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("<form"));
        QVERIFY(reply.body.contains("alice"));
    }

    void cancelRedirectsWithErrorAndTheSameState()
    {
        // Holds a space and the characters "+", "/" and "=", which come back changed if the server
        // skips an encoding or decoding step.
        const QString state = QStringLiteral("a b+c/d=");
        // The posted form repeats the whole authorisation request next to the button's action, so
        // no GET of the form has to come first.
        Fields form = authorizeFields(QStringLiteral("http://localhost:53682"), state);
        form.append({QStringLiteral("action"), QStringLiteral("cancel")});
        const ServerReply reply = m_server.request("POST", QStringLiteral("/oauth/v2/authorize"), encoded(form),
                                                   {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(reply.status, 302);
        const QUrl location(QString::fromUtf8(reply.header("Location")));
        QCOMPARE(location.host(), QStringLiteral("localhost"));
        QCOMPARE(location.port(), 53682);
        const QUrlQuery query(location);
        QCOMPARE(query.queryItemValue(QStringLiteral("error")), QStringLiteral("access_denied"));
        // FullyDecoded is needed because the default leaves some escapes, such as %2B for "+", as
        // they are, and the comparison would fail on a correct answer.
        QCOMPARE(query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), state);
        // Cancelling must not hand out a code along with the error.
        QVERIFY(!query.hasQueryItem(QStringLiteral("code")));
    }

    void wrongPasswordShowsTheFormAgain()
    {
        Fields form = authorizeFields(QStringLiteral("http://localhost:53682"), QStringLiteral("s"));
        form.append({QStringLiteral("username"), QStringLiteral("alice")});
        form.append({QStringLiteral("password"), QStringLiteral("wrong")});
        form.append({QStringLiteral("action"), QStringLiteral("signin")});
        const ServerReply reply = m_server.request("POST", QStringLiteral("/oauth/v2/authorize"), encoded(form),
                                                   {{"Content-Type", "application/x-www-form-urlencoded"}});
        // The browser stays on the server's page and the client is told nothing, so the user can
        // try again.
        QCOMPARE(reply.status, 403);
        QVERIFY(reply.header("Location").isEmpty());
        QVERIFY(reply.body.contains("Wrong user name or password"));
    }

    void plainChallengeMethodIsRefusedByRedirect()
    {
        // The replacement is made in the encoded text, which works because percent-encoding
        // changes no character of this name or value.
        const QString query =
            authorizeQuery(QStringLiteral("http://localhost:53682"), QStringLiteral("s"))
                .replace(QStringLiteral("code_challenge_method=S256"), QStringLiteral("code_challenge_method=plain"));
        const ServerReply reply = m_server.request("GET", QStringLiteral("/oauth/v2/authorize?") + query);
        // The redirect address itself is valid, so the fault is reported to the client there,
        // together with its state. A bad redirect address gets a plain 400 instead.
        QCOMPARE(reply.status, 302);
        const QUrlQuery redirect{QUrl(QString::fromUtf8(reply.header("Location")))};
        QCOMPARE(redirect.queryItemValue(QStringLiteral("error")), QStringLiteral("invalid_request"));
        QCOMPARE(redirect.queryItemValue(QStringLiteral("state")), QStringLiteral("s"));
    }

    void credentialsAreChecked_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown bearer") << QByteArray("Bearer nope") << QString() << 401;
        QTest::newRow("basic scheme") << QByteArray("Basic YTpi") << QString() << 401;
        QTest::newRow("unknown session value") << QByteArray() << QStringLiteral("?session=nope") << 401;
        // A header without a token still counts as an attempt to sign in and is refused, not
        // treated as a request without credentials.
        QTest::newRow("empty bearer") << QByteArray("Bearer ") << QString() << 401;
        // This endpoint is open to anonymous callers. Credentials that are given must be valid all
        // the same, so a wrong one gives 401 rather than anonymous access.
        QTest::newRow("no credentials") << QByteArray() << QString() << 200;
        // The header decides when present: a good session beside a bad header does not let the caller in, and a
        // bad session beside a good header is not consulted. TOKEN stands for a valid access token.
        QTest::newRow("basic scheme beside a good session")
            << QByteArray("Basic YTpi") << QStringLiteral("?session=TOKEN") << 401;
        QTest::newRow("good bearer beside a bad session")
            << QByteArray("Bearer TOKEN") << QStringLiteral("?session=nope") << 200;
        // The scheme is case-insensitive (RFC 7235); the token follows after one or more blanks.
        QTest::newRow("scheme in lower case") << QByteArray("bearer TOKEN") << QString() << 200;
        QTest::newRow("scheme in capitals") << QByteArray("BEARER TOKEN") << QString() << 200;
        QTest::newRow("two blanks") << QByteArray("Bearer  TOKEN") << QString() << 200;
        QTest::newRow("no blank after the scheme") << QByteArray("BearerTOKEN") << QString() << 401;
        QTest::newRow("another scheme that starts alike") << QByteArray("Bearerx TOKEN") << QString() << 401;
    }

    void credentialsAreChecked()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(QString, query);
        QFETCH(int, status);
        // The rows are built without a real token, so one is fetched here and put in place of
        // TOKEN. QFETCH gives local copies, so the row data stays as it was.
        if (authorization.contains("TOKEN") || query.contains(QStringLiteral("TOKEN"))) {
            const DevTokens tokens = m_server.signIn(QStringLiteral("bob"));
            QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
            authorization.replace("TOKEN", tokens.accessToken.toUtf8());
            // The token becomes part of a URL here and needs percent-encoding; in the header it
            // goes in as it is.
            query.replace(QStringLiteral("TOKEN"), QString::fromLatin1(QUrl::toPercentEncoding(tokens.accessToken)));
        }
        ServerLauncher::Headers headers;
        // An empty value stands for no header at all, which is a different case from the "Bearer "
        // row.
        if (!authorization.isEmpty())
            headers.append({"Authorization", authorization});
        const ServerReply reply =
            m_server.request("GET", QStringLiteral("/api/radio/stations/search") + query, {}, headers);
        QCOMPARE(reply.status, status);
        if (status == 401) {
            QVERIFY(!reply.error().isEmpty());
            // HTTP requires a 401 to name the scheme by which the caller can authenticate.
            QVERIFY(reply.header("WWW-Authenticate").startsWith("Bearer"));
        }
    }

    void sessionQueryValueAuthenticates()
    {
        const DevTokens tokens = m_server.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        // Deleting an account needs to know whose it is, so 200 shows that the query value alone
        // identified the user. The open radio endpoints would answer 200 without it.
        const ServerReply reply =
            m_server.request("DELETE", QStringLiteral("/api/account?session=") +
                                           QString::fromLatin1(QUrl::toPercentEncoding(tokens.accessToken)));
        QCOMPARE(reply.status, 200);
        // The token was part of the request's URL, so a log that prints URLs in full would give it
        // away.
        QVERIFY(!m_server.output().contains(tokens.accessToken));
    }

    void accessTokensExpire()
    {
        // The lifetime is set when a server starts, so this test needs one of its own; the shared
        // server's tokens last 900 seconds.
        ServerLauncher shortLived;
        QVERIFY2(shortLived.start({QStringLiteral("--token-lifetime"), QStringLiteral("1")}),
                 qPrintable(shortLived.output()));
        const DevTokens tokens = shortLived.signIn(QStringLiteral("bob"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        // Confirms that the option took effect before anything is concluded from the expiry.
        QCOMPARE(tokens.expiresIn, 1);
        const ServerLauncher::Headers auth = bearer(tokens.accessToken);
        QCOMPARE(shortLived.request("GET", QStringLiteral("/api/radio/tags"), {}, auth).status, 200);
        // The server's clock moves past the token's second of life.
        QVERIFY(shortLived.setClockOffset(2));
        QCOMPARE(shortLived.request("GET", QStringLiteral("/api/radio/tags"), {}, auth).status, 401);
        // The refresh token outlives the access token.
        const ServerReply renewed =
            shortLived.tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                     {QStringLiteral("client_id"), QStringLiteral("mirelune-desktop")},
                                     {QStringLiteral("refresh_token"), tokens.refreshToken}});
        QCOMPARE(renewed.status, 200);
    }
};

QTEST_GUILESS_MAIN(TestServerOAuth)
#include "tst_serveroauth.moc"
