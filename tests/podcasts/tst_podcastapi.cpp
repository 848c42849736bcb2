// PodcastApi against the scripted loopback peer: every call's exact request (method, path, query keys in
// order, body keys in order, headers, where the session goes), its time limit, and how failed statuses and
// replies of the wrong shape come back.
#include "core/json.h"
#include "net/httpclientplain.h"
#include "services/deviceidentityservice.h"
#include "services/podcastapi.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

using OptText = std::optional<QString>;

namespace {

// Lets JSON be written without escaped quotes: {'a':'b'} becomes {"a":"b"}. Every apostrophe is
// replaced, so the text itself cannot contain one.
QByteArray sq(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// Holds double quotes and a line break on purpose, since both must be escaped when the document
// travels inside a JSON string.
const QString kOpml = u"<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><body><outline xmlUrl=\"https://f.example/a\"/>"
                      "</body></opml>"_s;

// Used for the call as well as for the body expected from it, so both sides always describe the
// same station.
RadioStation station()
{
    RadioStation s;
    s.stationuuid = u"st-1"_s;
    s.name = u"Jazz"_s;
    s.url = u"http://j.example/live"_s;
    return s;
}

// Awaits a call and drops its result; the client is kept alive until the call has ended.
template <class T> QCoro::Task<> discard(std::shared_ptr<const PodcastApi> api, QCoro::Task<T> task)
{
    // `api` is a parameter of this coroutine and so lives in its frame while the call is
    // suspended. Letting go of it before this line has finished could destroy the client under a
    // running call.
    co_await std::move(task);
    api.reset();
}

// One call of the client by name, with the arguments the tables below expect.
QCoro::Task<> invoke(std::shared_ptr<const PodcastApi> api, const QString &call, const OptText &session)
{
    // The names are the keys that tie the test together: the row tags of requests_data() and the
    // entries of kCalls have to match them letter for letter.
    if (call == u"shows")
        return discard(api, api->shows(50, 100, QString()));
    // The ampersand and the spaces show whether the search text is encoded; a bare ampersand would
    // start a new query key.
    if (call == u"shows, search")
        return discard(api, api->shows(20, 0, u"jazz & blues"_s));
    // Leaves the search argument out, where the first call passes an empty one. The table expects
    // no q key in either case.
    if (call == u"shows, no search")
        return discard(api, api->shows(50, 0));
    if (call == u"episodes")
        return discard(api, api->episodes(u"s1"_s, 50));
    // The slash, question mark and space would each break the path if the id were put in as it is.
    if (call == u"episodes, odd id")
        return discard(api, api->episodes(u"a/b?c d"_s, 50, 100));
    if (call == u"subscriptions")
        return discard(api, api->subscriptions(session));
    if (call == u"subscribe")
        return discard(api, api->subscribe(u"s1"_s, session));
    if (call == u"unsubscribe")
        return discard(api, api->unsubscribe(u"s1"_s, session));
    if (call == u"trending")
        return discard(api, api->trending(std::nullopt));
    // An empty category has to behave like the missing one above: no cat key is sent.
    if (call == u"trending, empty category")
        return discard(api, api->trending(QString()));
    if (call == u"trending, category")
        return discard(api, api->trending(u"Arts & Culture"_s));
    if (call == u"discover")
        return discard(api, api->discover(u"abc"_s));
    if (call == u"categories")
        return discard(api, api->categories());
    if (call == u"preview")
        return discard(api, api->preview(u"https://f.example/rss?a=1&b=2"_s));
    if (call == u"addFeed")
        return discard(api, api->addFeed(u"https://f.example/rss"_s, session, u"user"_s));
    if (call == u"addFeed, index")
        return discard(api, api->addFeed(u"https://f.example/rss"_s, session, u"index"_s));
    if (call == u"importOpml")
        return discard(api, api->importOpml(kOpml, session));
    if (call == u"getPosition")
        return discard(api, api->getPosition(u"e1"_s, session));
    // The time is 10:00:00.250 at an offset of 7200 seconds, two hours ahead of UTC, so the body
    // has to say 08:00:00.250Z.
    if (call == u"putPosition")
        return discard(api,
                       api->putPosition(u"e1"_s, QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 250), QTimeZone(7200)),
                                        false, 3600, 125, session));
    // Without a duration the key is left out of the body instead of being sent as null.
    if (call == u"putPosition, no duration")
        return discard(api, api->putPosition(u"e1"_s, QDateTime(QDate(2024, 5, 1), QTime(8, 0), QTimeZone::utc()), true,
                                             std::nullopt, 0, session));
    if (call == u"progress")
        return discard(api, api->progress(u"s1"_s, session));
    if (call == u"getNowPlaying")
        return discard(api, api->getNowPlaying(session));
    if (call == u"putNowPlaying")
        return discard(api, api->putNowPlaying(u"d-1"_s, true, NowPlayingItem::radio(station()), 0, session));
    if (call == u"transcriptText")
        return discard(api, api->transcriptText(u"https://t.example/e 1.vtt"_s));
    // Stops the program on a name without a branch, so a misspelt table entry cannot pass as a
    // call that succeeded.
    qFatal("unknown call");
}

// A reply each call accepts.
QByteArray goodReply(const QString &call)
{
    // An empty result means that the call expects no body; the callers below choose the status or
    // a substitute body by that.
    if (call == u"preview")
        return sq("{'show':{'title':'T'},'episodes':[]}");
    if (call.startsWith(u"addFeed"))
        return sq("{'show_id':'new'}");
    // These three hand back the object as it is, so any object will do and the key need not belong
    // to the call.
    if (call == u"importOpml" || call == u"getPosition" || call == u"getNowPlaying")
        return sq("{'added':1}");
    if (call == u"transcriptText")
        return "WEBVTT";
    // The prefix covers putPosition, with and without a duration, and putNowPlaying.
    if (call == u"subscribe" || call == u"unsubscribe" || call.startsWith(u"put"))
        return QByteArray();
    // What remains are the calls that return lists, and an empty list is a valid answer for each
    // of them.
    return "[]";
}

// Drives timeLimits() and statusFailures(). A new call needs a branch in invoke(), a fitting
// goodReply(), an entry here and a row in requests_data(); without the entry here its time limit
// and its failures go untested.
const QStringList kCalls{u"shows"_s,
                         u"shows, search"_s,
                         u"shows, no search"_s,
                         u"episodes"_s,
                         u"episodes, odd id"_s,
                         u"subscriptions"_s,
                         u"subscribe"_s,
                         u"unsubscribe"_s,
                         u"trending"_s,
                         u"trending, empty category"_s,
                         u"trending, category"_s,
                         u"discover"_s,
                         u"categories"_s,
                         u"preview"_s,
                         u"addFeed"_s,
                         u"addFeed, index"_s,
                         u"importOpml"_s,
                         u"getPosition"_s,
                         u"putPosition"_s,
                         u"putPosition, no duration"_s,
                         u"progress"_s,
                         u"getNowPlaying"_s,
                         u"putNowPlaying"_s,
                         u"transcriptText"_s};

// Returns the message of the AppError the call ended with, or an empty text when it succeeded, so
// an expected message of "" stands for success. Exceptions of other types are not caught here.
QString errorOf(std::shared_ptr<const PodcastApi> api, const QString &call)
{
    try {
        awaitTask(invoke(std::move(api), call, u"tok"_s));
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

// Records what it is asked to send and answers 200 with a fixed body, so time limits can be read off the
// requests without waiting for them.
class RecordingClient final : public HttpClient {
public:
    QList<HttpRequest> requests;
    QByteArray body;

    // Completes without suspending, so a call on this client ends without any network traffic. The
    // request is stored before the answer is made, with the time limit the caller put on it.
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        requests.append(request);
        HttpResponse response;
        response.status = 200;
        response.body = body;
        co_return response;
    }
    void close() override {}
};

} // namespace

// All tests share one peer. Routes set by a test stay in place for the tests after it, because
// init() clears only the recorded requests. The tests that rely on the fallback for every call
// therefore come before repliesAreDecoded(), whose routes would otherwise answer for their paths.
class TestPodcastApi : public QObject {
    Q_OBJECT

    ScriptedHttpPeer m_peer;

    // Makes a new client for each use. In `awaitTask(api()->shows(50, 0))` the temporary pointer
    // lives until the whole expression has ended, so the client outlasts the call it is running.
    std::shared_ptr<const PodcastApi> api(OptText token = u"tok"_s) const
    {
        return std::make_shared<PodcastApi>(m_peer.baseUrl(), std::make_shared<PlainHttpClient>(), std::move(token));
    }

    // Sets the answer for every path without a route of its own. An empty body is sent as a reply
    // without content, not as empty JSON.
    void serve(int status, const QByteArray &body)
    {
        m_peer.setFallback(body.isEmpty() ? ScriptedReply::empty(status) : ScriptedReply::json(status, body));
    }

private Q_SLOTS:
    // Runs before every data row as well, so the request counts in a row start from zero.
    void init() { m_peer.clearRequests(); }

    // The tag of a row is the call name handed to invoke(). The `session` column tells whether the
    // call takes a session, which matters only for the run without a token.
    void requests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("session");
        const QByteArray none;
        // The query is compared as raw text, so the order of the keys counts as much as their
        // values.
        QTest::newRow("shows") << QByteArray("GET") << u"/api/podcasts/shows"_s << QByteArray("limit=50&offset=100")
                               << none << false;
        // Spaces must arrive as %20 and the ampersand as %26; a plus sign for a space would fail
        // the comparison.
        QTest::newRow("shows, search") << QByteArray("GET") << u"/api/podcasts/shows"_s
                                       << QByteArray("limit=20&offset=0&q=jazz%20%26%20blues") << none << false;
        QTest::newRow("shows, no search")
            << QByteArray("GET") << u"/api/podcasts/shows"_s << QByteArray("limit=50&offset=0") << none << false;
        QTest::newRow("episodes") << QByteArray("GET") << u"/api/podcasts/shows/s1/episodes"_s
                                  << QByteArray("limit=50&offset=0") << none << false;
        // An id names one path segment whatever it holds.
        QTest::newRow("episodes, odd id") << QByteArray("GET") << u"/api/podcasts/shows/a%2Fb%3Fc%20d/episodes"_s
                                          << QByteArray("limit=50&offset=100") << none << false;
        QTest::newRow("subscriptions") << QByteArray("GET") << u"/api/podcasts/subscriptions"_s << none << none << true;
        // The show id travels in the body here, while removing a subscription names it in the
        // path.
        QTest::newRow("subscribe") << QByteArray("POST") << u"/api/podcasts/subscriptions"_s << none
                                   << sq("{'show_id':'s1'}") << true;
        QTest::newRow("unsubscribe") << QByteArray("DELETE") << u"/api/podcasts/subscriptions/s1"_s << none << none
                                     << true;
        QTest::newRow("trending") << QByteArray("GET") << u"/api/podcasts/trending"_s << QByteArray("limit=10") << none
                                  << false;
        QTest::newRow("trending, empty category")
            << QByteArray("GET") << u"/api/podcasts/trending"_s << QByteArray("limit=10") << none << false;
        QTest::newRow("trending, category") << QByteArray("GET") << u"/api/podcasts/trending"_s
                                            << QByteArray("limit=10&cat=Arts%20%26%20Culture") << none << false;
        // Here the search text comes before the limit, the other way round from the shows call.
        QTest::newRow("discover") << QByteArray("GET") << u"/api/podcasts/discover"_s << QByteArray("q=abc&limit=25")
                                  << none << false;
        QTest::newRow("categories") << QByteArray("GET") << u"/api/podcasts/categories"_s << none << none << false;
        // The feed address has a query of its own. Its question mark, equals signs and ampersand
        // are encoded so that `b=2` stays part of feed_url and does not become a key of this
        // request.
        QTest::newRow("preview") << QByteArray("GET") << u"/api/podcasts/preview"_s
                                 << QByteArray("feed_url=https%3A%2F%2Ff.example%2Frss%3Fa%3D1%26b%3D2") << none
                                 << false;
        QTest::newRow("addFeed") << QByteArray("POST") << u"/api/podcasts/feeds"_s << none
                                 << sq("{'feed_url':'https://f.example/rss','source':'user'}") << true;
        QTest::newRow("addFeed, index") << QByteArray("POST") << u"/api/podcasts/feeds"_s << none
                                        << sq("{'feed_url':'https://f.example/rss','source':'index'}") << true;
        // Written out by hand because of the two levels of escaping: a quote in the document has
        // to arrive as a backslash and a quote, and its line break as a backslash and an n.
        QTest::newRow("importOpml") << QByteArray("POST") << u"/api/podcasts/import-opml"_s << none
                                    << QByteArray(
                                           "{\"opml\":\"<?xml version=\\\"1.0\\\"?>\\n<opml version=\\\"2.0\\\">"
                                           "<body><outline xmlUrl=\\\"https://f.example/a\\\"/></body></opml>\"}")
                                    << true;
        QTest::newRow("getPosition") << QByteArray("GET") << u"/api/podcasts/episodes/e1/position"_s << none << none
                                     << true;
        // The moment of the report goes in UTC, whatever zone it was taken in.
        QTest::newRow("putPosition") << QByteArray("PUT") << u"/api/podcasts/episodes/e1/position"_s << none
                                     << sq("{'position_seconds':125,'duration_seconds':3600,'completed':false,"
                                           "'client_updated_at':'2024-05-01T08:00:00.250Z'}")
                                     << true;
        // The milliseconds are present even when they are zero.
        QTest::newRow("putPosition, no duration")
            << QByteArray("PUT") << u"/api/podcasts/episodes/e1/position"_s << none
            << sq("{'position_seconds':0,'completed':true,'client_updated_at':'2024-05-01T08:00:00.000Z'}") << true;
        QTest::newRow("progress") << QByteArray("GET") << u"/api/podcasts/shows/s1/progress"_s << none << none << true;
        QTest::newRow("getNowPlaying") << QByteArray("GET") << u"/api/podcasts/now-playing"_s << none << none << true;
        // The item is built from the station's own JSON, so this row checks what surrounds the
        // station and not its fields. The device name depends on the machine running the test and
        // is therefore taken from the service, then quoted as a JSON string.
        QTest::newRow("putNowPlaying") << QByteArray("PUT") << u"/api/podcasts/now-playing"_s << none
                                       << sq("{'item':{'type':'radio','station':") + station().toJsonText() +
                                              sq("},'position_seconds':0,'is_playing':true,'device_id':'d-1',"
                                                 "'device_name':") +
                                              OrderedJsonObject::quoted(DeviceIdentityService::operatingSystemName()) +
                                              '}'
                                       << true;
        // The request goes to the backend with the transcript's address as a parameter, not to the
        // address itself.
        QTest::newRow("transcriptText") << QByteArray("GET") << u"/api/podcasts/transcript"_s
                                        << QByteArray("url=https%3A%2F%2Ft.example%2Fe%201.vtt") << none << false;
    }
    // Each row runs twice: on a client with a token (bearer header, nothing in the URI) and on one without
    // (no credentials, the session value last in the query of the calls that take one).
    void requests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);
        QFETCH(bool, session);
        const QString call = QString::fromLatin1(QTest::currentDataTag());
        // Calls without a reply body are answered with 204, the others with 200 and a body they
        // can decode.
        serve(goodReply(call).isEmpty() ? 204 : 200, goodReply(call));
        for (const OptText &token : {OptText(u"tok"_s), OptText()}) {
            m_peer.clearRequests();
            // The slash and the plus sign in the session show whether it is encoded: it has to
            // appear as s%2Fk%2B1. With a token the same value is passed but must not show up in
            // the request.
            awaitTask(invoke(api(token), call, u"s/k+1"_s));
            // Exactly one request also means that no call asks twice or needs a second one to
            // finish.
            QCOMPARE(m_peer.requestCount(), 1);
            const RecordedRequest &r = m_peer.requests().at(0);
            QCOMPARE(r.method, method);
            QCOMPARE(r.path, path);
            QCOMPARE(r.body, body);
            QCOMPARE(r.header("accept"), std::optional<QByteArray>("application/json"));
            // The content type is expected only with a body; a GET or DELETE must not carry one.
            QCOMPARE(r.header("content-type"),
                     body.isEmpty() ? std::optional<QByteArray>() : std::optional<QByteArray>("application/json"));
            if (token) {
                QCOMPARE(r.rawQuery, query);
                QCOMPARE(r.hasQuery, !query.isEmpty());
                QCOMPARE(r.header("authorization"), std::optional<QByteArray>("Bearer tok"));
            } else {
                const QByteArray withSession = session ? QByteArray("session=s%2Fk%2B1") : QByteArray();
                // In this table no call has both a query and a session, so the expected text is
                // one or the other: "limit=50&offset=100" for shows, "session=s%2Fk%2B1" for
                // subscriptions. A call with both would need the two joined here.
                QCOMPARE(r.rawQuery, query.isEmpty() ? withSession : query);
                QVERIFY(!r.header("authorization"));
            }
        }
    }

    // Every call takes 12 seconds at most, except the OPML import, which the backend may need minutes for.
    void timeLimits()
    {
        auto client = std::make_shared<RecordingClient>();
        client->body = "{}";
        // Nothing is contacted at this address, since RecordingClient answers every request
        // itself.
        const auto recording = std::make_shared<PodcastApi>(u"http://127.0.0.1:9"_s, client, u"tok"_s);
        QCOMPARE(recording->timeout(), std::optional<std::chrono::milliseconds>(std::chrono::seconds(12)));
        for (const QString &call : kCalls) {
            client->requests.clear();
            // RecordingClient always answers 200, so the calls that expect no content get an empty
            // object in place of an empty body.
            client->body = goodReply(call).isEmpty() ? QByteArray("{}") : goodReply(call);
            awaitTask(invoke(recording, call, u"tok"_s));
            QCOMPARE(client->requests.size(), 1);
            // The OPML import has 180 seconds and every other call the client's default of 12. A
            // new call with its own limit needs a case here.
            const auto expected = call == u"importOpml" ? std::chrono::seconds(180) : std::chrono::seconds(12);
            QCOMPARE(client->requests.at(0).timeout, std::optional<std::chrono::milliseconds>(expected));
        }
    }

    // Gives 56 rows: two error statuses for each of the 24 names in kCalls, and two success
    // statuses for each of the four calls listed below.
    void statusFailures_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        for (const QString &call : kCalls) {
            QTest::addRow("%s 503", qPrintable(call)) << call << 503 << u"HTTP 503"_s;
            QTest::addRow("%s 404", qPrintable(call)) << call << 404 << u"HTTP 404"_s;
        }
        // The calls that answer nothing take any success status.
        for (const char *call : {"subscribe", "unsubscribe", "putPosition", "putNowPlaying"}) {
            // An empty message stands for success, as errorOf() returns one when nothing was
            // thrown.
            QTest::addRow("%s 201", call) << QString::fromLatin1(call) << 201 << QString();
            QTest::addRow("%s 204", call) << QString::fromLatin1(call) << 204 << QString();
        }
    }
    void statusFailures()
    {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QString, message);
        // The error replies carry a text of their own, yet the expected message is "HTTP 503" or
        // "HTTP 404": it is made from the status, and the body is not quoted.
        serve(status, status >= 300 ? sq("{'error':'nope'}") : QByteArray());
        QCOMPARE(errorOf(api(), call), message);
        // A failed call is not repeated, not even after a 503.
        QCOMPARE(m_peer.requestCount(), 1);
    }

    // Replies of the wrong shape fail the call with a decoding error rather than yielding something half read.
    void shapeFailures_data()
    {
        // Every reply is sent with status 200, so only its content can make the call fail.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("shows: object") << u"shows"_s << sq("{'shows':[]}");
        QTest::newRow("shows: element not an object") << u"shows"_s << QByteArray("[1]");
        // The first element is valid. One bad element fails the whole list; it is neither skipped
        // nor does the list end before it.
        QTest::newRow("shows: title as number") << u"shows"_s << sq("[{'title':'ok'},{'title':3}]");
        QTest::newRow("shows: not JSON") << u"shows"_s << QByteArray("<html>");
        // A number written as text is not converted.
        QTest::newRow("episodes: duration as text") << u"episodes"_s << sq("[{'duration_seconds':'60'}]");
        QTest::newRow("episodes: null element") << u"episodes"_s << QByteArray("[null]");
        QTest::newRow("subscriptions: object") << u"subscriptions"_s << QByteArray("{}");
        QTest::newRow("trending: number") << u"trending"_s << QByteArray("5");
        QTest::newRow("discover: element a list") << u"discover"_s << QByteArray("[[]]");
        // The type of the id is checked although the test for decoded categories looks only at
        // names.
        QTest::newRow("categories: id as text") << u"categories"_s << sq("[{'id':'1','name':'News'}]");
        QTest::newRow("preview: list") << u"preview"_s << QByteArray("[]");
        // A preview without its show is refused, even with a valid list of episodes.
        QTest::newRow("preview: no show") << u"preview"_s << sq("{'episodes':[]}");
        QTest::newRow("preview: episode not an object") << u"preview"_s << sq("{'show':{},'episodes':['e']}");
        QTest::newRow("addFeed: list") << u"addFeed"_s << sq("[{'show_id':'x'}]");
        QTest::newRow("addFeed: count as text") << u"addFeed"_s << sq("{'episode_count':'3'}");
        QTest::newRow("importOpml: list") << u"importOpml"_s << QByteArray("[]");
        // The reply is valid JSON, but a text where an object is needed.
        QTest::newRow("getPosition: text") << u"getPosition"_s << QByteArray("\"30\"");
        QTest::newRow("progress: object") << u"progress"_s << sq("{'e1':{}}");
        QTest::newRow("progress: position as text") << u"progress"_s << sq("[{'position_seconds':'30'}]");
        // Unlike the calls that answer nothing, this one needs an object, so success with an empty
        // body is an error.
        QTest::newRow("getNowPlaying: empty body") << u"getNowPlaying"_s << QByteArray();
    }
    void shapeFailures()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, reply);
        // Set directly and not through serve(), which would turn the empty body of the last row
        // into a reply without content.
        m_peer.setFallback(ScriptedReply::json(200, reply));
        try {
            awaitTask(invoke(api(), call, u"tok"_s));
            // QFAIL returns from the function, so the row ends here when a reply is accepted. Only
            // DecodingError is caught below; a call that fails in another way does not pass.
            QFAIL("the call succeeded");
        } catch (const DecodingError &error) {
            QVERIFY(!error.message().isEmpty());
        }
    }

    void repliesAreDecoded()
    {
        // The second show has nothing but an id: missing keys are allowed, while the rows above
        // show that keys of the wrong type are not. The order of the reply is kept.
        m_peer.route("GET", u"/api/podcasts/shows"_s,
                     ScriptedReply::json(200, sq("[{'show_id':'b','title':'B','episode_count':2},{'show_id':'a'}]")));
        const QList<Podcast> shows = awaitTask(api()->shows(50, 0));
        QCOMPARE(shows.size(), 2);
        QCOMPARE(shows.at(0).title, u"B"_s);
        QCOMPARE(shows.at(1).showId, u"a"_s);

        m_peer.route("GET", u"/api/podcasts/shows/s1/progress"_s,
                     ScriptedReply::json(200, sq("[{'episode_id':'e1','position_seconds':30,'completed':true}]")));
        const QList<EpisodeProgress> progress = awaitTask(api()->progress(u"s1"_s, u"tok"_s));
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.at(0).positionSeconds, 30);
        QVERIFY(progress.at(0).completed);

        // The answer is 201, so a call that decodes a body must accept success statuses other than
        // 200.
        m_peer.route("POST", u"/api/podcasts/feeds"_s, ScriptedReply::json(201, sq("{'show_id':'n','title':'New'}")));
        QCOMPARE(awaitTask(api()->addFeed(u"https://f"_s, u"tok"_s, u"user"_s)).title, u"New"_s);

        m_peer.route("GET", u"/api/podcasts/categories"_s,
                     ScriptedReply::json(200, sq("[{'id':1,'name':'News'},{'id':2,'name':'Arts'}]")));
        const QList<PodcastCategory> categories = awaitTask(api()->categories());
        // The expected categories are built from their names alone, in the order of the reply.
        QCOMPARE(categories, (QList<PodcastCategory>{{u"News"_s}, {u"Arts"_s}}));
    }

    // Object replies are handed over as they came, unknown keys included.
    void objectRepliesComeBackUnchanged_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("importOpml") << u"importOpml"_s << sq("{'added':12,'failed':2,'errors':['x']}");
        // A fraction of a second and a text in place of a boolean come through untouched. These
        // calls check only that the reply is an object, so whoever reads the values has to deal
        // with their types.
        QTest::newRow("getPosition") << u"getPosition"_s << sq("{'position_seconds':30.5,'completed':'yes'}");
        QTest::newRow("getNowPlaying") << u"getNowPlaying"_s
                                       << sq("{'item':{'type':'tv'},'is_playing':true,'updated_at':'x'}");
    }
    void objectRepliesComeBackUnchanged()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, reply);
        m_peer.setFallback(ScriptedReply::json(200, reply));
        // Both sides are compared as parsed objects, so spacing and the order of keys play no
        // part.
        const QJsonObject expected = QJsonDocument::fromJson(reply).object();
        // The calls are made directly because invoke() throws the result away.
        if (call == u"importOpml")
            QCOMPARE(awaitTask(api()->importOpml(kOpml, u"tok"_s)), expected);
        else if (call == u"getPosition")
            QCOMPARE(awaitTask(api()->getPosition(u"e1"_s, u"tok"_s)), expected);
        else
            QCOMPARE(awaitTask(api()->getNowPlaying(u"tok"_s)), expected);
    }

    void transcriptIsTheBodyAsText()
    {
        // The umlaut and sharp s check decoding as UTF-8, and the stray brace shows that the text
        // is not parsed as JSON.
        const QByteArray vtt = "WEBVTT\n\n00:00.000 --> 00:01.000\nGrüße {not json\n";
        m_peer.route("GET", u"/api/podcasts/transcript"_s,
                     ScriptedReply::text(200, vtt).withHeader("Content-Type", "text/vtt; charset=utf-8"));
        QCOMPARE(awaitTask(api()->transcriptText(u"https://t.example/1.vtt"_s)), QString::fromUtf8(vtt));
    }

    // An empty search asks nothing and finds nothing.
    void emptyDiscoverMakesNoRequest()
    {
        // The peer would answer with one show, so an empty result can only mean that the client
        // did not ask. The second search, with text, proves that the same set-up does deliver that
        // show.
        m_peer.setFallback(ScriptedReply::json(200, sq("[{'show_id':'x'}]")));
        QVERIFY(awaitTask(api()->discover(QString())).isEmpty());
        QCOMPARE(m_peer.requestCount(), 0);
        QCOMPARE(awaitTask(api()->discover(u"x"_s)).size(), 1);
        QCOMPARE(m_peer.requestCount(), 1);
    }
};

// Runs on a QCoreApplication: the calls need an event loop for the network but no window system.
QTEST_GUILESS_MAIN(TestPodcastApi)
#include "tst_podcastapi.moc"
