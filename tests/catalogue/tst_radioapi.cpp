/*
 * Runs RadioApi over a real plain HTTP client against a scripted local peer, and checks both the
 * requests it sends and how it reads the replies. Each test queues or routes a reply, waits for
 * the call's coroutine to finish, then compares the recorded method, path, query and headers with
 * the expected bytes. Failure tests pass the task through a wrapper that turns an AppError into
 * text. Peer and client are built anew for each test, so a reply has to be set up before the call
 * that uses it.
 */
#include "net/httpclientplain.h"
#include "services/radioapi.h"
#include "support/scriptedhttppeer.h"

#include <QCoroTask>
#include <QTest>

using namespace mirelune;

using namespace Qt::Literals::StringLiterals;

namespace {

// Each station leaves out fields the other has: "a" has no url and "b" no bitrate. Parsing both
// shows that missing keys are accepted.
const QByteArray kTwoStations =
    R"([{"stationuuid":"a","name":"A","bitrate":64},{"stationuuid":"b","name":"B","url":"http://b"}])";

// Runs a call to the end and gives its error message ("" when it succeeds). The error is caught inside a
// coroutine: an exception escaping QCoro::waitFor would leave its event loop running.
template <class T> QCoro::Task<QString> messageOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const AppError &error) {
        co_return error.message();
    }
    co_return QString();
}

// Waits for the wrapper coroutine and not for the task itself, so an AppError has become a plain
// return value by the time waitFor() ends. An empty result stands for success; other exception
// types are not converted.
template <class T> QString failureOf(QCoro::Task<T> task)
{
    return QCoro::waitFor(messageOf(std::move(task)));
}

} // namespace

class TestRadioApi : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ScriptedHttpPeer> m_peer;
    std::unique_ptr<RadioApi> m_api;

    const RecordedRequest &only()
    {
        // QVERIFY contains a bare return, which would not compile in a function that returns a
        // reference, so it sits in a lambda of its own.
        [&]() { QVERIFY(m_peer->waitForRequests(1)); }();
        // Gives the latest request, so a test making several calls has to look at each one before
        // the next, or index requests() directly.
        return m_peer->requests().last();
    }

private Q_SLOTS:
    void init()
    {
        // A new peer for every test and data row, so that queued replies, routes and recorded
        // requests never carry over. The client needs the peer's base URL, so the peer comes
        // first.
        m_peer = std::make_unique<ScriptedHttpPeer>();
        m_api = std::make_unique<RadioApi>(m_peer->baseUrl(), std::make_shared<PlainHttpClient>());
    }
    void cleanup()
    {
        // The client goes before the server it talks to.
        m_api.reset();
        m_peer.reset();
    }

    void stationListRequests_data()
    {
        // The number selects a case in the switch of stationListRequests(). The two are paired by
        // hand, so a new row needs a matching case there.
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("bearer");
        QTest::newRow("top voted") << 0 << u"/api/radio/stations/topvote/50"_s << QByteArray() << QByteArray();
        // Encoding works on UTF-8 bytes: "ô" becomes %C3%B4, the space %20 and the apostrophe %27.
        QTest::newRow("by country, encoded") << 1 << u"/api/radio/stations/bycountry/C%C3%B4te%20d%27Ivoire"_s
                                             << QByteArray("limit=100&offset=200") << QByteArray();
        // The slash inside the tag must become %2F so that "rock/roll & more" stays a single path
        // segment.
        QTest::newRow("by tag with slash") << 2 << u"/api/radio/stations/bytag/rock%2Froll%20%26%20more"_s
                                           << QByteArray("limit=100&offset=0") << QByteArray();
        QTest::newRow("by place, city") << 3 << u"/api/radio/stations/byplace"_s
                                        << QByteArray("cc=DE&region=DE-BY&city=M%C3%BCnchen&limit=100&offset=100")
                                        << QByteArray();
        // The region "-" is sent literally, while a city that is not set drops its key from the
        // query altogether.
        QTest::newRow("by place, no-region bucket")
            << 4 << u"/api/radio/stations/byplace"_s << QByteArray("cc=FR&region=-&limit=100&offset=0") << QByteArray();
        QTest::newRow("search with token")
            << 5 << u"/api/radio/stations/search"_s << QByteArray("limit=50&offset=50&q=jazz%20%26%20blues")
            << QByteArray("Bearer tok");
        // Empty text leaves out the q parameter, and an empty token leaves out the Authorization
        // header instead of sending a bare "Bearer".
        QTest::newRow("search, empty text, empty token")
            << 6 << u"/api/radio/stations/search"_s << QByteArray("limit=50&offset=0") << QByteArray();
        QTest::newRow("similar") << 7 << u"/api/radio/stations/id%201/similar"_s << QByteArray("limit=20&offset=40")
                                 << QByteArray("Bearer t2");
        QTest::newRow("similar, no token")
            << 8 << u"/api/radio/stations/x/similar"_s << QByteArray("limit=20&offset=0") << QByteArray();
    }
    void stationListRequests()
    {
        QFETCH(int, call);
        QFETCH(QString, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, bearer);
        // A queued reply is tied to no method or path, so a wrongly built URL still gets its
        // answer and shows up in the path comparison below.
        m_peer->enqueue(ScriptedReply::json(200, kTwoStations));
        // The arguments are temporaries that die when the lambda returns, before the task is
        // awaited, so the API methods must not hold on to references to them across a suspension.
        QCoro::Task<QList<RadioStation>> task = [&]() {
            switch (call) {
            case 0:
                return m_api->topVoted();
            case 1:
                return m_api->stationsByCountry(u"Côte d'Ivoire"_s, 100, 200);
            case 2:
                return m_api->stationsByTag(u"rock/roll & more"_s, 100, 0);
            case 3:
                return m_api->stationsByPlace(PlaceRef{u"DE"_s, u"DE-BY"_s, u"München"_s}, 100, 100);
            case 4:
                return m_api->stationsByPlace(PlaceRef{u"FR"_s, u"-"_s, std::nullopt}, 100, 0);
            case 5:
                return m_api->searchStations(u"tok"_s, 50, 50, u"jazz & blues"_s);
            case 6:
                return m_api->searchStations(QString(), 50, 0, QString());
            case 7:
                return m_api->similarStations(u"id 1"_s, u"t2"_s, 20, 40);
            // Serves row 8, where the token is absent and not merely empty as in case 6.
            default:
                return m_api->similarStations(u"x"_s, std::nullopt, 20, 0);
            }
        }();
        const QList<RadioStation> stations = QCoro::waitFor(std::move(task));
        QCOMPARE(stations.size(), 2);
        QCOMPARE(stations[1].url, u"http://b"_s);
        QCOMPARE(stations[0].bitrate, 64);
        const RecordedRequest &r = only();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, path);
        QCOMPARE(r.rawQuery, query);
        QCOMPARE(r.hasQuery, !query.isEmpty());
        QCOMPARE(r.header("accept").value_or(QByteArray()), QByteArray("application/json"));
        // A missing header reads as an empty value here, so rows with an empty bearer demand that
        // none was sent.
        QCOMPARE(r.header("authorization").value_or(QByteArray()), bearer);
    }

    void countriesAndTags()
    {
        // The count comes as text and the country code in lower case; the checks below expect the
        // number 12 and "DE". The tags reply gives its count as a plain number, so both forms are
        // covered.
        m_peer->route("GET", u"/api/radio/countries"_s,
                      ScriptedReply::json(200, R"([{"name":"Germany","countrycode":"de","stationcount":"12"}])"));
        m_peer->route("GET", u"/api/radio/tags"_s, ScriptedReply::json(200, R"([{"name":"jazz","stationcount":3}])"));
        const auto countries = QCoro::waitFor(m_api->countries());
        QCOMPARE(countries.size(), 1);
        QCOMPARE(countries[0].countrycode, u"DE"_s);
        QCOMPARE(countries[0].stationcount, 12);
        const auto tags = QCoro::waitFor(m_api->tags());
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags[0].stationcount, 3);
        QVERIFY(!m_peer->requests().at(0).hasQuery);
    }

    void placesOfACountryAndOfARegion()
    {
        m_peer->enqueue(ScriptedReply::json(200, R"({"name":"Germany","countrycode":"DE","stationcount":5,"other":1,
            "children":[{"code":"DE-BY","name":"Bavaria","stationcount":4}]})"));
        const PlaceNode node = QCoro::waitFor(m_api->places(u"DE"_s, std::nullopt));
        QCOMPARE(node.children.size(), 1);
        QCOMPARE(node.other, 1);
        // Read before the second call, because only() would then return the later request.
        QCOMPARE(only().path, u"/api/radio/places/DE"_s);
        QVERIFY(!only().hasQuery);
        // No stationcount and no "other" in this reply: a region is accepted without them.
        m_peer->enqueue(ScriptedReply::json(200, R"({"name":"Bavaria","code":"DE-BY","children":[]})"));
        QCOMPARE(QCoro::waitFor(m_api->places(u"DE"_s, u"DE-BY"_s)).name, u"Bavaria"_s);
        QVERIFY(m_peer->waitForRequests(2));
        QCOMPARE(m_peer->requests().at(1).path, u"/api/radio/places/DE/DE-BY"_s);
    }

    void singleStationIsNotResolved()
    {
        m_peer->enqueue(ScriptedReply::json(200, R"({"stationuuid":"abc-1","name":"One"})"));
        const RadioStation s = QCoro::waitFor(m_api->station(u"abc-1"_s));
        QCOMPARE(s.name, u"One"_s);
        QCOMPARE(only().path, u"/api/radio/stations/abc-1"_s);
        // The station is looked up with resolving switched off, and this parameter is the only
        // sign of it in the request.
        QCOMPARE(only().rawQuery, QByteArray("resolve=false"));
    }

    void clickIsABarePost()
    {
        m_peer->enqueue(ScriptedReply::empty(500)); // ignored
        // Awaited directly, without failureOf(): if the 500 were raised as an error, the exception
        // would escape here and fail the test.
        QCoro::waitFor(m_api->registerClick(u"abc"_s));
        const RecordedRequest &r = only();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, u"/api/radio/station/abc/click"_s);
        QVERIFY(!r.hasQuery);
        // The list calls ask for application/json; the click expects no content back and sends
        // neither that header nor a body.
        QVERIFY(!r.header("accept"));
        QVERIFY(!r.header("authorization"));
        QVERIFY(r.body.isEmpty());
    }

    void clickSurvivesAnUnreachableServer()
    {
        const QString base = m_peer->baseUrl();
        // Closing the peer leaves its URL with nothing listening. There is no comparison
        // afterwards; the test passes if the call returns normally, so a connection error has to
        // be swallowed just like a bad status.
        m_peer->close();
        QCoro::waitFor(RadioApi(base, std::make_shared<PlainHttpClient>()).registerClick(u"abc"_s));
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("server error") << 503 << QByteArray(R"({"error":"x"})") << u"HTTP 503"_s;
        // The body is a valid empty list, so only the status can make this fail.
        QTest::newRow("not found") << 404 << QByteArray("[]") << u"HTTP 404"_s;
        // From here on the status is 200 and the expected message empty: some error must come, but
        // its wording is left open.
        QTest::newRow("object, not list") << 200 << QByteArray(R"({"a":1})") << QString();
        QTest::newRow("element not object") << 200 << QByteArray("[1]") << QString();
        // The first element is good and the second is not. One bad element fails the whole call;
        // it is not skipped.
        QTest::newRow("number as name") << 200 << QByteArray(R"([{"name":"ok"},{"name":3}])") << QString();
        // Stricter than the station counts in countriesAndTags(), where a number given as text is
        // accepted.
        QTest::newRow("bitrate as text") << 200 << QByteArray(R"([{"bitrate":"128"}])") << QString();
        QTest::newRow("not json") << 200 << QByteArray("<html>") << QString();
    }
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_peer->enqueue(ScriptedReply::json(status, body));
        const QString failure = failureOf(m_api->stationsByCountry(u"DE"_s, 100, 0));
        QVERIFY2(!failure.isEmpty(), "the call should fail");
        if (!message.isEmpty())
            QCOMPARE(failure, message);
    }

    void emptyListIsNoFailure()
    {
        m_peer->enqueue(ScriptedReply::json(200, "[]"));
        // The counterpart to failures(): an empty array is a valid result, and an error would be
        // thrown out of this wait.
        QVERIFY(QCoro::waitFor(m_api->topVoted()).isEmpty());
    }

    void singleObjectCallsCheckTheStatus()
    {
        m_peer->enqueue(ScriptedReply::json(404, R"({"error":"no"})"));
        QCOMPARE(failureOf(m_api->places(u"XX"_s, std::nullopt)), u"HTTP 404"_s);
        // The status is fine but "children" is an object where a list is needed, so the failure
        // has to come from parsing.
        m_peer->enqueue(ScriptedReply::json(200, R"({"children":{}})"));
        QVERIFY(!failureOf(m_api->places(u"DE"_s, std::nullopt)).isEmpty());
        m_peer->enqueue(ScriptedReply::json(500, "{}"));
        QCOMPARE(failureOf(m_api->station(u"a"_s)), u"HTTP 500"_s);
    }
};

// No GUI is needed, but waitFor() and the sockets need an event loop, which the core application
// object provides.
QTEST_GUILESS_MAIN(TestRadioApi)
#include "tst_radioapi.moc"
