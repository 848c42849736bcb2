// Bad requests to mirelune-server get a 4xx with a JSON "error" text and change nothing.
#include "support/serverlauncher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace mirelune;

namespace {

// A body the server accepts with 201. It has no contact, which is optional, and it ends in the
// closing brace that feedbackWithContactAndTokenIsAccepted() cuts off to add one.
QByteArray validFeedback()
{
    return R"({"message":"Works well","appVersion":"0.1.0+1","platform":"linux","deviceInfo":"TargetPlatform.linux"})";
}

} // namespace

// Sends one malformed, unknown or unauthorized request per data row and checks the status, the
// JSON error and that nothing was stored. To see the last, it brackets the request with two valid
// feedback posts and two readings of a station's click count. All tests share one server, so the
// checks compare values before and after instead of expecting fixed ones. The signed-in token
// serves only the two tests that follow the table.
class TestServerBadRequests : public QObject {
    Q_OBJECT

private:
    ServerLauncher m_server;
    QByteArray m_bearer;
    QString m_stationId;

    // Stores a valid feedback and returns its id, or -1 if it was not accepted. Each call uses up
    // an id, which badRequestsAreRefused() relies on.
    qint64 postFeedback()
    {
        const ServerReply reply = m_server.request("POST", QStringLiteral("/api/feedback"), validFeedback());
        return reply.status == 201 ? reply.object().value(QStringLiteral("id")).toInteger() : -1;
    }

    qint64 clickCount()
    {
        const ServerReply reply = m_server.request("GET", QStringLiteral("/api/radio/stations/") + m_stationId);
        return reply.object().value(QStringLiteral("clickcount")).toInteger();
    }

private Q_SLOTS:
    // The order matters: the server must run before it can sign anyone in or list stations. If
    // this function fails, Qt Test runs none of the tests.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        const DevTokens tokens = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        m_bearer = "Bearer " + tokens.accessToken.toUtf8();
        const ServerReply top = m_server.request("GET", QStringLiteral("/api/radio/stations/topvote/1"));
        // An empty or non-array reply does not crash this chain: Qt's JSON classes give undefined
        // or empty values at each step. The id then ends up empty, which the check below catches.
        m_stationId = QJsonDocument::fromJson(top.body)
                          .array()
                          .first()
                          .toObject()
                          .value(QStringLiteral("stationuuid"))
                          .toString();
        QVERIFY(!m_stationId.isEmpty());
    }

    // The rows carry no headers, and badRequestsAreRefused() adds none, so all of these requests
    // are sent without a token.
    void badRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QString feedback = QStringLiteral("/api/feedback");
        QTest::newRow("feedback: malformed JSON")
            << QByteArray("POST") << feedback << QByteArray("{\"message\":") << 400;
        QTest::newRow("feedback: array body") << QByteArray("POST") << feedback << QByteArray("[]") << 400;
        QTest::newRow("feedback: empty body") << QByteArray("POST") << feedback << QByteArray() << 400;
        QTest::newRow("feedback: message missing")
            << QByteArray("POST") << feedback
            << QByteArray(R"({"appVersion":"1","platform":"linux","deviceInfo":"TargetPlatform.linux"})") << 400;
        QTest::newRow("feedback: message a number")
            << QByteArray("POST") << feedback
            << QByteArray(R"({"message":5,"appVersion":"1","platform":"linux","deviceInfo":"TargetPlatform.linux"})")
            << 400;
        // Three spaces are a non-empty JSON string, so this row fails if the server checks only
        // for type and length without ignoring white space.
        QTest::newRow("feedback: blank message")
            << QByteArray("POST") << feedback
            << QByteArray(
                   R"({"message":"   ","appVersion":"1","platform":"linux","deviceInfo":"TargetPlatform.linux"})")
            << 400;
        // A contact may be left out, as validFeedback() does, but one that is present must be
        // text.
        QTest::newRow("feedback: contact an object")
            << QByteArray("POST") << feedback
            << QByteArray(R"({"message":"m","contact":{},"appVersion":"1","platform":"linux","deviceInfo":"d"})")
            << 400;
        QTest::newRow("feedback: platform missing")
            << QByteArray("POST") << feedback << QByteArray(R"({"message":"m","appVersion":"1","deviceInfo":"d"})")
            << 400;
        // The body is closed properly and so is valid JSON: 12 bytes, then 2 MiB of x, then 2
        // bytes, 2097166 in all. It also lacks the other fields, so expecting 413 and not 400
        // means that size is judged before content.
        QTest::newRow("feedback: oversize body")
            << QByteArray("POST") << feedback
            << QByteArray(R"({"message":")") + QByteArray(2 * 1024 * 1024, 'x') + QByteArray(R"("})") << 413;

        const QString click = QStringLiteral("/api/radio/station/00000000-0000-4000-8000-000000000000/click");
        QTest::newRow("click: unknown station") << QByteArray("POST") << click << QByteArray() << 404;
        QTest::newRow("station: unknown id")
            << QByteArray("GET") << QStringLiteral("/api/radio/stations/nope?resolve=false") << QByteArray() << 404;
        QTest::newRow("similar: unknown id")
            << QByteArray("GET") << QStringLiteral("/api/radio/stations/nope/similar") << QByteArray() << 404;
        // A limit that cannot be read is an error, not a reason to fall back on a default.
        QTest::newRow("limit not a number")
            << QByteArray("GET") << QStringLiteral("/api/radio/stations/bycountry/DE?limit=ten&offset=0")
            << QByteArray() << 400;
        QTest::newRow("negative offset") << QByteArray("GET")
                                         << QStringLiteral("/api/radio/stations/bytag/jazz?limit=10&offset=-1")
                                         << QByteArray() << 400;
        QTest::newRow("limit too large") << QByteArray("GET")
                                         << QStringLiteral("/api/radio/stations/search?limit=100000") << QByteArray()
                                         << 400;
        QTest::newRow("topvote count not a number")
            << QByteArray("GET") << QStringLiteral("/api/radio/stations/topvote/x") << QByteArray() << 400;
        QTest::newRow("byplace without cc")
            << QByteArray("GET") << QStringLiteral("/api/radio/stations/byplace?limit=5") << QByteArray() << 400;
        QTest::newRow("byplace bad region")
            << QByteArray("GET") << QStringLiteral("/api/radio/stations/byplace?cc=DE&region=Bavaria") << QByteArray()
            << 400;
        // The form of a code and its existence are told apart. DEU has three letters and is
        // malformed, so 400; QQ and DE-XX below have the right form but name no known place, so
        // 404.
        QTest::newRow("places: three-letter country")
            << QByteArray("GET") << QStringLiteral("/api/radio/places/DEU") << QByteArray() << 400;
        QTest::newRow("places: unknown country")
            << QByteArray("GET") << QStringLiteral("/api/radio/places/QQ") << QByteArray() << 404;
        QTest::newRow("places: unknown region")
            << QByteArray("GET") << QStringLiteral("/api/radio/places/DE/DE-XX") << QByteArray() << 404;
        // The same body gets 200 in registrationIsUntouchedByBadRequests(), where a token is sent,
        // so the missing token alone causes this 401.
        QTest::newRow("register without token")
            << QByteArray("POST") << QStringLiteral("/api/register-oidc") << QByteArray("{}") << 401;
        QTest::newRow("delete account without token")
            << QByteArray("DELETE") << QStringLiteral("/api/account") << QByteArray() << 401;
        QTest::newRow("unknown path") << QByteArray("GET") << QStringLiteral("/api/nothing-here") << QByteArray()
                                      << 404;
        // 200 is a number, but this parameter does not accept it, so reading the value as an
        // integer is not enough.
        QTest::newRow("stream: status out of range")
            << QByteArray("GET") << QStringLiteral("/stream/mp3?status=200") << QByteArray() << 400;
        QTest::newRow("stream: drop_after not a count")
            << QByteArray("GET") << QStringLiteral("/stream/mp3?drop_after=lots") << QByteArray() << 400;
    }

    void badRequestsAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Both readings must come before the bad request, as they are the base that the checks at
        // the end compare with.
        const qint64 feedbackBefore = postFeedback();
        const qint64 clicksBefore = clickCount();

        const ServerReply reply = m_server.request(method, path, body);
        QCOMPARE(reply.status, status);
        // This holds for every row, unknown paths included: a client can always read the error as
        // JSON.
        QVERIFY(reply.header("Content-Type").startsWith("application/json"));
        const QJsonObject json = reply.object();
        QVERIFY2(json.value(QStringLiteral("error")).isString() &&
                     !json.value(QStringLiteral("error")).toString().isEmpty(),
                 reply.body.constData());

        // Nothing was stored: the next feedback follows the previous one directly, clicks are unchanged.
        QCOMPARE(postFeedback(), feedbackBefore + 1);
        QCOMPARE(clickCount(), clicksBefore);
    }

    void registrationIsUntouchedByBadRequests()
    {
        // The token is valid here, so the 400 comes from the broken JSON alone. The same token
        // must still register afterwards with a proper body.
        const ServerReply bad =
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{oops", {{"Authorization", m_bearer}});
        QCOMPARE(bad.status, 400);
        const ServerReply first =
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", {{"Authorization", m_bearer}});
        QCOMPARE(first.status, 200);
    }

    void feedbackWithContactAndTokenIsAccepted()
    {
        QByteArray body = validFeedback();
        // Drops the closing brace so that another member can follow; the text added next begins
        // with a comma and brings the brace back.
        body.chop(1);
        body += R"(,"contact":"  me@example.org  "})";
        const ServerReply reply =
            m_server.request("POST", QStringLiteral("/api/feedback"), body, {{"Authorization", m_bearer}});
        // Spaces around the contact are no reason to refuse it, and a token may come with feedback
        // though none is needed.
        QCOMPARE(reply.status, 201);
    }
};

QTEST_GUILESS_MAIN(TestServerBadRequests)
#include "tst_serverbadrequests.moc"
