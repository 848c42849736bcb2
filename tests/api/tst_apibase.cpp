/*
 * Tests ApiBase: how it builds URLs and headers, what it puts on the wire, and how it checks and
 * decodes responses. The URL, header, check and decode tests need no network; the others queue a
 * reply on a ScriptedHttpPeer, await the call and then inspect the recorded request. Table-driven
 * tests take their rows from the matching _data method, whose column names and types must agree
 * with the QFETCH lines.
 */
#include "net/httpclientplain.h"
#include "services/apibase.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Forwards its arguments and adds no behaviour, so the results seen here are those of ApiBase.
class TestApi final : public ApiBase {
public:
    explicit TestApi(QString baseUrl, std::shared_ptr<HttpClient> client = nullptr,
                     std::optional<std::chrono::milliseconds> timeout = {}, std::optional<QString> token = {})
        : ApiBase(std::move(baseUrl), std::move(client), timeout, std::move(token))
    {}
};

const QString kBase = u"https://api.example.test"_s;

QueryMap pairsFrom(const QStringList &list)
{
    QueryMap out;
    for (const QString &item : list) {
        // Splits at the first '=', so a value may contain more of them and "q=" gives an empty
        // value. An item with no '=' would become both name and value, because left(-1) and mid(0)
        // each return the whole string.
        const qsizetype eq = item.indexOf(u'=');
        out.append({item.left(eq), item.mid(eq + 1)});
    }
    return out;
}

// Turns the outcome into a string, so that passing and failing rows can share one comparison.
// Exceptions of other types are not caught and fail the test.
template <class F> QString statusErrorOf(F &&f)
{
    try {
        f();
    } catch (const HttpStatusError &e) {
        return e.message();
    }
    return u"<passed>"_s;
}

} // namespace

class TestApiBase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void uri_data()
    {
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("query");
        QTest::addColumn<bool>("hasSession");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("expected");

        // With a token the session is left out of the URL, although one is passed.
        QTest::newRow("token: session not added") << true << u"tok"_s << u"/api/my-stations"_s << QStringList() << true
                                                  << u"abc"_s << kBase + u"/api/my-stations"_s;
        QTest::newRow("no token: session is the one pair")
            << false << QString() << u"/api/my-stations"_s << QStringList() << true << u"abc"_s
            << kBase + u"/api/my-stations?session=abc"_s;
        // The characters here would otherwise split or alter the query: '+' becomes %2B, the space
        // %20, '/' %2F, '=' %3D and '&' %26, while é becomes its two UTF-8 bytes, %C3%A9.
        QTest::newRow("session is encoded") << false << QString() << u"/api/x"_s << QStringList() << true
                                            << u"a+b c/=é&"_s << kBase + u"/api/x?session=a%2Bb%20c%2F%3D%C3%A9%26"_s;
        QTest::newRow("empty query: no question mark")
            << false << QString() << u"/api/x"_s << QStringList() << false << QString() << kBase + u"/api/x"_s;
        QTest::newRow("query in order, session last")
            << false << QString() << u"/api/x"_s << QStringList{u"b=2"_s, u"a=1"_s} << true << u"s"_s
            << kBase + u"/api/x?b=2&a=1&session=s"_s;
        QTest::newRow("query with token, no session") << true << u"tok"_s << u"/api/x"_s << QStringList{u"limit=10"_s}
                                                      << true << u"s"_s << kBase + u"/api/x?limit=10"_s;
        // The last value wins but stays at the first position: a=1, b=2, a=3 becomes a=3, b=2.
        QTest::newRow("repeated name keeps its first place")
            << false << QString() << u"/api/x"_s << QStringList{u"a=1"_s, u"b=2"_s, u"a=3"_s} << false << QString()
            << kBase + u"/api/x?a=3&b=2"_s;
        // The same rule applies to the session argument: it overwrites the old pair in place
        // instead of going to the end.
        QTest::newRow("session replaces a session pair")
            << false << QString() << u"/api/x"_s << QStringList{u"session=old"_s, u"x=1"_s} << true << u"new"_s
            << kBase + u"/api/x?session=new&x=1"_s;
        QTest::newRow("empty token counts as none")
            << true << QString() << u"/api/x"_s << QStringList() << true << u"s"_s << kBase + u"/api/x?session=s"_s;
        QTest::newRow("empty value kept") << false << QString() << u"/api/x"_s << QStringList{u"q="_s} << false
                                          << QString() << kBase + u"/api/x?q="_s;
    }

    void uri()
    {
        QFETCH(bool, hasToken);
        QFETCH(QString, token);
        QFETCH(QString, path);
        QFETCH(QStringList, query);
        QFETCH(bool, hasSession);
        QFETCH(QString, session);
        QFETCH(QString, expected);
        // hasToken separates no token from one that is present but empty; a single string column
        // could not show that difference clearly.
        TestApi api(kBase, std::make_shared<PlainHttpClient>(), {},
                    hasToken ? std::optional<QString>(token.isNull() ? u""_s : token) : std::nullopt);
        const QUrl url = api.uri(path, pairsFrom(query), hasSession ? std::optional<QString>(session) : std::nullopt);
        // The default form of toString decodes some escapes for display, so the fully encoded form
        // is compared.
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    }

    // A round trip: the pairs are encoded by uri, sent, and decoded again by the peer, and must
    // come back equal and in order.
    void queryValuesArriveIntact()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::json(200, "{}"));
        // Covers separators, the percent sign itself, non-ASCII text and a name that needs
        // encoding as well as values.
        const QueryMap pairs{{u"plus"_s, u"a+b"_s},         {u"amp"_s, u"x&y=z"_s},    {u"space"_s, u"two words"_s},
                             {u"utf8"_s, u"é ü 日本"_s},    {u"percent"_s, u"100%"_s}, {u"delims"_s, u"/?#[]"_s},
                             {u"name with space"_s, u"1"_s}};
        TestApi api(peer.baseUrl());
        const QUrl url = api.uri(u"/api/q"_s, pairs);
        awaitTask(api.get(url));
        QCOMPARE(peer.requestCount(), 1);
        const RecordedRequest &r = peer.requests().at(0);
        QCOMPARE(r.path, u"/api/q"_s);
        QCOMPARE(r.queryItems(), pairs);
        // Form decoders read a raw '+' as a space, so neither character may appear unencoded, even
        // if this peer would decode it as hoped.
        QVERIFY2(!r.rawQuery.contains('+') && !r.rawQuery.contains(' '), r.rawQuery.constData());
    }

    void headers_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no token") << QString() << QStringList() << QStringList{u"Accept=application/json"_s};
        QTest::newRow("token") << u"tok"_s << QStringList()
                               << QStringList{u"Accept=application/json"_s, u"Authorization=Bearer tok"_s};
        QTest::newRow("extra appended in order")
            << u"tok"_s << QStringList{u"X-B=2"_s, u"X-A=1"_s}
            << QStringList{u"Accept=application/json"_s, u"Authorization=Bearer tok"_s, u"X-B=2"_s, u"X-A=1"_s};
        // Names match without regard to case. The replacement keeps the place of the default but
        // takes the caller's spelling, and the bearer value is gone.
        QTest::newRow("extra replaces regardless of case")
            << u"tok"_s << QStringList{u"accept=text/plain"_s, u"AUTHORIZATION=Basic x"_s}
            << QStringList{u"accept=text/plain"_s, u"AUTHORIZATION=Basic x"_s};
    }

    void headers()
    {
        QFETCH(QString, token);
        QFETCH(QStringList, extra);
        QFETCH(QStringList, expected);
        // Here a null string in the token column stands for no token at all.
        TestApi api(kBase, std::make_shared<PlainHttpClient>(), {},
                    token.isNull() ? std::nullopt : std::optional<QString>(token));
        HttpHeaders extras;
        for (const auto &[name, value] : pairsFrom(extra))
            extras.set(name, value);
        QStringList got;
        for (const auto &[name, value] : api.headers(extras).entries())
            got << name + u'=' + value;
        // Comparing lists of "name=value" checks the order and the spelling of the names too.
        QCOMPARE(got, expected);
    }

    void sendCarriesBodyAndHeaders()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::json(201, R"({"ok":true})").withHeader("X-Reply", "yes"));
        TestApi api(peer.baseUrl(), nullptr, {}, u"tok"_s);
        // The é takes two bytes in UTF-8 and one in Latin-1, so a wrong encoding shows up in the
        // body comparison.
        const QString body = uR"({"name":"Café"})"_s;
        const HttpResponse response = awaitTask(
            api.send("POST", api.uri(u"/api/my-stations"_s), body, std::nullopt, HttpHeaders{{u"X-Extra"_s, u"1"_s}}));
        QCOMPARE(response.status, 201);
        QCOMPARE(response.text(), uR"({"ok":true})"_s);
        // The peer sent "X-Reply"; looking it up in lower case shows that response headers ignore
        // case.
        QCOMPARE(response.headers.value(u"x-reply"), u"yes"_s);

        const RecordedRequest &r = peer.requests().at(0);
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.body, body.toUtf8());
        // The test passes no content type, so this one is added by send. sendWithoutBody checks
        // that it stays away when there is no body.
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.header("accept"), QByteArray("application/json"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(r.header("x-extra"), QByteArray("1"));
    }

    void sendWithoutBody_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("PUT") << QByteArray("PUT");
        QTest::newRow("PATCH") << QByteArray("PATCH");
        QTest::newRow("DELETE") << QByteArray("DELETE");
    }

    // Without a body no content type is announced, and without a token no authorization header is
    // sent, whichever method is used.
    void sendWithoutBody()
    {
        QFETCH(QByteArray, method);
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::empty(204));
        TestApi api(peer.baseUrl());
        const HttpResponse response = awaitTask(api.send(method, api.uri(u"/api/x/1"_s)));
        QCOMPARE(response.status, 204);
        const RecordedRequest &r = peer.requests().at(0);
        QCOMPARE(r.method, method);
        QVERIFY(!r.header("content-type"));
        QVERIFY(!r.header("authorization"));
        QVERIFY(r.body.isEmpty());
    }

    // A 404 comes back as an ordinary response and not as an exception, so callers have to run
    // check or decodeList themselves. The extra Accept header replaces the default, while the
    // bearer token is still sent.
    void getSendsExtraHeadersAndReturnsErrorStatuses()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::json(404, R"({"error":"Not here"})"));
        TestApi api(peer.baseUrl(), nullptr, {}, u"tok"_s);
        const HttpResponse response =
            awaitTask(api.get(api.uri(u"/api/x"_s), HttpHeaders{{u"Accept"_s, u"text/plain"_s}}));
        QCOMPARE(response.status, 404);
        QCOMPARE(response.text(), uR"({"error":"Not here"})"_s);
        const RecordedRequest &r = peer.requests().at(0);
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.header("accept"), QByteArray("text/plain"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
        QVERIFY(r.body.isEmpty());
    }

    // The rows sit on both edges of the accepted range: 199 and 300 fail, 200 and 299 pass. Row
    // 299 also shows that asking for the body changes nothing on success.
    void check_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("includeBody");
        QTest::addColumn<QString>("expected");
        QTest::newRow("199") << 199 << false << u"HTTP 199"_s;
        QTest::newRow("200") << 200 << false << u"<passed>"_s;
        QTest::newRow("204") << 204 << false << u"<passed>"_s;
        QTest::newRow("299") << 299 << true << u"<passed>"_s;
        QTest::newRow("300") << 300 << false << u"HTTP 300"_s;
        QTest::newRow("401") << 401 << false << u"HTTP 401"_s;
        QTest::newRow("500 with body") << 500 << true << u"HTTP 500: bad «thing»"_s;
    }

    void check()
    {
        QFETCH(int, status);
        QFETCH(bool, includeBody);
        QFETCH(QString, expected);
        HttpResponse response;
        response.status = status;
        // The body is set for each row, so those without includeBody prove that it is left out of
        // the message. The quotation marks are non-ASCII and check that it is read as UTF-8.
        response.body = u"bad «thing»"_s.toUtf8();
        QCOMPARE(statusErrorOf([&] { ApiBase::check(response, includeBody); }), expected);
    }

    void decodeList_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("ids");
        // A null string means that decoding must succeed; otherwise this is a fragment the error
        // message must contain.
        QTest::addColumn<QString>("error");
        QTest::newRow("empty list") << 200 << QByteArray("[]") << QStringList() << QString();
        QTest::newRow("records in order")
            << 200 << QByteArray(R"([{"id":"b"},{"id":"a"}])") << QStringList{u"b"_s, u"a"_s} << QString();
        QTest::newRow("object, not a list") << 200 << QByteArray(R"({"id":"a"})") << QStringList() << u"list"_s;
        QTest::newRow("element not an object")
            << 200 << QByteArray(R"([{"id":"a"},"b"])") << QStringList() << u"not an object"_s;
        QTest::newRow("field of wrong type") << 200 << QByteArray(R"([{"id":1}])") << QStringList() << u"\"id\""_s;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QStringList() << u"Invalid JSON"_s;
        // The body is a valid empty list, so the status alone can cause this failure.
        QTest::newRow("status before shape") << 503 << QByteArray("[]") << QStringList() << u"HTTP 503"_s;
    }

    void decodeList()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, ids);
        QFETCH(QString, error);
        HttpResponse response;
        response.status = status;
        response.body = body;
        try {
            const QList<QString> got =
                ApiBase::decodeList(response, [](const QJsonObject &o) { return json::text(o, u"id"); });
            // Reached when decodeList returned normally, which is wrong for a row that names an
            // error.
            QVERIFY2(error.isNull(), "decoded although it should fail");
            QCOMPARE(QStringList(got), ids);
        } catch (const AppError &e) {
            // The reverse case: an exception fails a row that expects success, and otherwise its
            // message must hold the fragment. The status error of the 503 row has to be an
            // AppError as well to arrive here.
            QVERIFY2(!error.isNull() && e.message().contains(error), qPrintable(e.message()));
        }
    }

    void withoutClientMakesItsOwn()
    {
        TestApi a(kBase);
        TestApi b(kBase);
        // dynamic_cast gives null for a missing client as well as for one of another type, so this
        // line covers both.
        QVERIFY(dynamic_cast<PlainHttpClient *>(a.client().get()));
        // Two instances must not share one default client.
        QVERIFY(a.client() != b.client());
    }
};

// Runs the tests with a QCoreApplication, which gives network code an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestApiBase)
#include "tst_apibase.moc"
