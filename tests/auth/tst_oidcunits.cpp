/*
 * Checks the parts of the OIDC sign-in that work without a network: the PKCE values, the
 * authorization URL, the parsing of a token reply and the encoding of form data. The tests call
 * static functions directly and share nothing but two constants. The parser is handed the current
 * time as an argument, so the expiry it derives can be compared exactly. The rows of
 * tokenReply_data() drive tokenReply(), where the expected error text decides whether a reply has
 * to be parsed or refused.
 */
#include "core/apperror.h"
#include "quillet/services/oidcpkce.h"
#include "quillet/services/oidcservice.h"
#include "quillet/services/oidctokens.h"

#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace mirelune;

namespace {

// Anchored at both ends, and the "+" asks for at least one character, so an empty value fails as
// well as one with the "+", "/" or "=" of plain base64.
const QRegularExpression kBase64Url(QStringLiteral("^[A-Za-z0-9_-]+$"));
// A fixed instant keeps the expected expiry independent of the real clock: 3600 seconds later is
// 1'700'003'600'000 ms.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

} // namespace

class TestOidcUnits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void challengeIsTheUnpaddedBase64UrlSha256OfTheVerifier()
    {
        // Computed with an independent SHA-256 and base64url implementation.
        QCOMPARE(OidcPkce::challengeFor(QStringLiteral("dBjftJeZ4CVP-mJ92K9CvIu4zr89ogF5x5eGhbk-lCM")),
                 QStringLiteral("ZpHIXSosJSr9vhKxPfrOQVKWRrFTc9WeUNZTzXYWvL0"));
    }

    void generatedValuesHaveTheirSizesAndDiffer()
    {
        const OidcPkce a = OidcPkce::generate();
        const OidcPkce b = OidcPkce::generate();
        // Unpadded base64url carries 6 bits per character: 32 bytes are 256 bits and need 43
        // characters, 16 bytes are 128 bits and need 22. The challenge encodes a SHA-256 digest of
        // 32 bytes, hence 43 again.
        QCOMPARE(a.verifier.size(), 43);
        QCOMPARE(a.state.size(), 22);
        QCOMPARE(a.challenge.size(), 43);
        QVERIFY(kBase64Url.match(a.verifier).hasMatch());
        QVERIFY(kBase64Url.match(a.state).hasMatch());
        QCOMPARE(a.challenge, OidcPkce::challengeFor(a.verifier));
        // A constant verifier or state would pass every check above; a second call is needed to
        // show it.
        QVERIFY(a.verifier != b.verifier);
        QVERIFY(a.state != b.state);
    }

    void authorizationUrlKeepsTheParameterOrder()
    {
        // The blank and the "&" are there on purpose: left unescaped, the "&" would cut the client
        // id short and add a stray parameter.
        const OidcSettings settings{QStringLiteral("https://id.example"), QStringLiteral("desk top&1")};
        const QUrl url = OidcService::authorizationUrl(settings, QStringLiteral("http://localhost:4321"),
                                                       QStringLiteral("st-ate"), QStringLiteral("chal_lenge"));
        QCOMPARE(url.toString(QUrl::RemoveQuery), QStringLiteral("https://id.example/oauth/v2/authorize"));
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        // A list of pairs and not a map, because the order is part of what is compared.
        const QList<std::pair<QString, QString>> expected{
            {QStringLiteral("client_id"), QStringLiteral("desk top&1")},
            {QStringLiteral("response_type"), QStringLiteral("code")},
            {QStringLiteral("redirect_uri"), QStringLiteral("http://localhost:4321")},
            {QStringLiteral("scope"), QStringLiteral("openid profile email offline_access")},
            {QStringLiteral("state"), QStringLiteral("st-ate")},
            {QStringLiteral("code_challenge"), QStringLiteral("chal_lenge")},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
        // Compared before the loop, since a failing QCOMPARE leaves the function and at(i) must
        // not run past the end of a shorter list.
        QCOMPARE(items.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(items.at(i).first, expected.at(i).first);
            QCOMPARE(items.at(i).second, expected.at(i).second);
        }
        // Blanks travel as %20 and the reserved characters of a value stay encoded.
        QVERIFY(url.toString(QUrl::FullyEncoded).contains(QStringLiteral("scope=openid%20profile%20email")));
        // The closing "&" in the expected text shows where the value ends: the one inside the id
        // has become %26, and this one starts the next parameter.
        QVERIFY(url.toString(QUrl::FullyEncoded).contains(QStringLiteral("client_id=desk%20top%261&")));
    }

    // Qt Test runs tokenReply() once for each row added here, matched by the _data suffix.
    void tokenReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Empty when the reply has to be accepted; otherwise the exact message of the AppError.
        QTest::addColumn<QString>("error");
        // Empty when the tokens must hold no refresh token at all.
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<qint64>("expiresInSeconds"); // -1: no expiry

        QTest::newRow("complete") << QByteArray(R"({"access_token":"a","refresh_token":"r","id_token":"i",)"
                                                R"("expires_in":3600,"token_type":"Bearer"})")
                                  << QString() << QStringLiteral("r") << qint64(3600);
        QTest::newRow("no expires_in") << QByteArray(R"({"access_token":"a"})") << QString() << QString() << qint64(-1);
        // A JSON null counts as a field left out, so the outcome equals that of the row before.
        QTest::newRow("null expires_in and refresh_token")
            << QByteArray(R"({"access_token":"a","expires_in":null,"refresh_token":null})") << QString() << QString()
            << qint64(-1);
        // In this and the other refused rows the last two columns are fillers: the exception skips
        // the checks that would read them.
        QTest::newRow("expires_in as text")
            << QByteArray(R"({"access_token":"a","expires_in":"3600"})")
            << QStringLiteral("Invalid token reply: \"expires_in\" is not a whole number") << QString() << qint64(0);
        QTest::newRow("expires_in with a fraction")
            << QByteArray(R"({"access_token":"a","expires_in":1.5})")
            << QStringLiteral("Invalid token reply: \"expires_in\" is not a whole number") << QString() << qint64(0);
        QTest::newRow("no access_token") << QByteArray(R"({"refresh_token":"r"})")
                                         << QStringLiteral(
                                                "Invalid token reply: \"access_token\" is missing or not a text")
                                         << QString() << qint64(0);
        QTest::newRow("numeric access_token")
            << QByteArray(R"({"access_token":12})")
            << QStringLiteral("Invalid token reply: \"access_token\" is missing or not a text") << QString()
            << qint64(0);
        QTest::newRow("numeric id_token")
            << QByteArray(R"({"access_token":"a","id_token":5})")
            << QStringLiteral("Invalid token reply: \"id_token\" is not a text") << QString() << qint64(0);
        QTest::newRow("numeric refresh_token")
            << QByteArray(R"({"access_token":"a","refresh_token":true})")
            << QStringLiteral("Invalid token reply: \"refresh_token\" is not a text") << QString() << qint64(0);
        // Valid JSON of the wrong kind gets the same message as text that is no JSON.
        QTest::newRow("array") << QByteArray("[]") << QStringLiteral("Invalid token reply: not a JSON object")
                               << QString() << qint64(0);
        QTest::newRow("not JSON") << QByteArray("access_token=a")
                                  << QStringLiteral("Invalid token reply: not a JSON object") << QString() << qint64(0);
    }

    void tokenReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, refreshToken);
        QFETCH(qint64, expiresInSeconds);
        try {
            const OidcTokens tokens = OidcTokens::fromTokenReply(body, kNow);
            QVERIFY2(error.isEmpty(), "the reply should have been refused");
            QCOMPARE(tokens.accessToken, QStringLiteral("a"));
            QCOMPARE(tokens.refreshToken.value_or(QString()), refreshToken);
            // value_or() above gives the same text for a missing token and an empty one; this line
            // tells them apart.
            QCOMPARE(tokens.refreshToken.has_value(), !refreshToken.isEmpty());
            if (expiresInSeconds < 0)
                QVERIFY(!tokens.expiry);
            else
                QCOMPARE(tokens.expiry, std::optional<QDateTime>(kNow.addSecs(expiresInSeconds)));
        } catch (const AppError &e) {
            // A row meant to succeed has an empty error, so an unexpected refusal fails here too
            // and shows its message.
            QCOMPARE(e.message(), error);
        }
    }

    void tokenReplyErrorsNeverQuoteValues()
    {
        try {
            // The access token is valid and the expiry is not, so the parser has seen both values
            // by its refusal or could quote the whole body; both contain "secret", and one search
            // covers them.
            OidcTokens::fromTokenReply(R"({"access_token":"secret-access","expires_in":"secret-text"})", kNow);
            QFAIL("should fail");
        } catch (const AppError &e) {
            QVERIFY(!e.message().contains(QStringLiteral("secret")));
        }
    }

    void formEncodingEscapesEveryReservedCharacter()
    {
        // A blank becomes %20, because a bare "+" would be read as a blank in form data; "ä" is
        // escaped as its two UTF-8 bytes, and a null value still sends its key with "=".
        QCOMPARE(OidcService::formEncode(
                     {{QStringLiteral("a b"), QStringLiteral("x+y&z=1/ä")}, {QStringLiteral("k"), QString()}}),
                 QByteArray("a%20b=x%2By%26z%3D1%2F%C3%A4&k="));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestOidcUnits)
#include "tst_oidcunits.moc"
