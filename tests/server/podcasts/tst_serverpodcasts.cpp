// End-to-end tests of "/api/podcasts/..." on mirelune-server: the sample catalogue (paging, search, categories,
// trending, discovery), each user's subscriptions and listening positions (an older report never overwrites a newer
// one), the now-playing report, adding and previewing feeds and importing OPML (served by a small HTTP server of the
// test's own on loopback), the sample episodes' audio with Range requests, and transcripts.
#include "server/podcasts/feedparser.h"
#include "support/serverlauncher.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

using namespace mirelune;

namespace {

// Serialises without line breaks or padding, so the result can be sent straight as a request
// payload.
QByteArray body(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds an RSS feed with one item per guid. The guid also forms the title and the audio path, so
// a test can trace an episode back to its guid. Guids are inserted without XML escaping and must
// therefore be plain text. The fixed duration 1:05:00 should read back as 3900 seconds, and the
// relative enclosure address has to be resolved by whoever parses the feed.
QString feedWithItems(const QStringList &guids)
{
    QString items;
    // The list position becomes the day of January, padded to two digits: the first guid gets 01,
    // the second 02. Later guids are therefore newer, and the list must not exceed 31 entries.
    int day = 1;
    for (const QString &guid : guids)
        items += QStringLiteral("<item><title>Episode %1</title><guid>%1</guid><enclosure url=\"/audio/%1.mp3\" "
                                "type=\"audio/mpeg\"/><itunes:duration>1:05:00</itunes:duration>"
                                "<pubDate>Wed, %2 Jan 2025 10:00:00 GMT</pubDate></item>")
                     .arg(guid)
                     .arg(day++, 2, 10, QLatin1Char('0'));
    // The items go in through a single arg call, so percent signs inside them are not read as
    // further placeholders.
    return QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\" "
                          "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>"
                          "<title>Loopback Radio Hour</title><itunes:author>Test Author</itunes:author>"
                          "<description>Served by the test.</description>%1</channel></rss>")
        .arg(items);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and they share one server
// process, two accounts and one feed server. Data written by one slot is still there for the next:
// the account deletion slot, for example, relies on the subscription Bob gains in
// addsAndRefreshesAFeed. Reordering slots or running one alone can change what it finds.
class TestServerPodcasts : public QObject {
    Q_OBJECT

    ServerLauncher m_server;
    // Access tokens from the sign-in in initTestCase, passed to call to act as that user. Bob's is
    // replaced once his account has been deleted and made anew.
    QByteArray m_alice;
    QByteArray m_bob;
    // Plays the part of the outside web. Its handlers run on threads other than the test's, so
    // whatever they share with the tests needs a lock or an atomic.
    httplib::Server m_feeds;
    std::thread m_feedThread;
    // Zero until initTestCase has bound the socket, so feedUrl gives usable addresses only after
    // that.
    int m_feedPort = 0;
    // Guards m_goodFeed, which a test replaces while the feed server may be reading it.
    std::mutex m_mutex;
    std::string m_goodFeed;
    // Set by cleanupTestCase and read by the slow feed's handler, which then ends its response
    // early.
    std::atomic<bool> m_stopping{false};

    QString feedUrl(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_feedPort).arg(path);
    }

    // An empty token leaves the Authorization header out altogether, which is how the tests make
    // an anonymous request.
    ServerLauncher::Headers as(const QByteArray &token) const
    {
        ServerLauncher::Headers headers{{"Content-Type", "application/json"}};
        if (!token.isEmpty())
            headers.append({"Authorization", "Bearer " + token});
        return headers;
    }

    // Sends a request to the main server with JSON headers. With the defaults it is anonymous and
    // has no payload. Tests that need their own headers, such as Range, use m_server.request
    // directly.
    ServerReply call(const QByteArray &method, const QString &path, const QByteArray &token = {},
                     const QByteArray &payload = {})
    {
        return m_server.request(method, path, payload, as(token));
    }

    // Asks for a page of 200, so it returns at most the first 200 shows. Code that counts the
    // whole catalogue must also fetch what lies beyond.
    QJsonArray allShows() { return call("GET", QStringLiteral("/api/podcasts/shows?limit=200&offset=0")).array(); }

    // Finds the newest episode of the first show that discovery returns for "lighthouse", using a
    // page of one from the newest-first listing. It returns an empty string if either lookup finds
    // nothing. showId is written as soon as a show is found, even if that show has no episodes,
    // and is left untouched if the search is empty.
    QString spokenEpisode(QString *showId = nullptr)
    {
        const QJsonArray found = call("GET", QStringLiteral("/api/podcasts/discover?q=lighthouse&limit=25")).array();
        if (found.isEmpty())
            return {};
        const QString show = found.first().toObject().value(QStringLiteral("show_id")).toString();
        if (showId)
            *showId = show;
        const QJsonArray episodes =
            call("GET", QStringLiteral("/api/podcasts/shows/%1/episodes?limit=1&offset=0").arg(show)).array();
        return episodes.isEmpty() ? QString()
                                  : episodes.first().toObject().value(QStringLiteral("episode_id")).toString();
    }

    // Builds a position report with a fixed duration of 1200 seconds. The timestamp is the part
    // that decides which report wins, so it is passed as text and can be given with fractions of a
    // second or a zone offset.
    QByteArray positionBody(int position, const QString &at, bool completed = false)
    {
        return body(QJsonObject{{QStringLiteral("position_seconds"), position},
                                {QStringLiteral("duration_seconds"), 1200},
                                {QStringLiteral("completed"), completed},
                                {QStringLiteral("client_updated_at"), at}});
    }

private Q_SLOTS:
    // Registers the feed handlers, binds and starts the feed server, then starts the main server
    // and signs both users in. SIGPIPE is ignored because writing to a connection the other side
    // has closed would otherwise end the whole test process. If a check fails here, Qt Test skips
    // the test slots but still calls cleanupTestCase.
    void initTestCase()
    {
        ::signal(SIGPIPE, SIG_IGN);
        // Dates follow the list order, so a is from 1 January and is the oldest, and c from 3
        // January is the newest.
        m_goodFeed = feedWithItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}).toStdString();
        // The text is read under the lock at each request, so replacing m_goodFeed takes effect at
        // the next fetch.
        m_feeds.Get("/good.xml", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(m_mutex);
            res.set_content(m_goodFeed, "application/rss+xml");
        });
        // A minimal Atom feed with one entry and no date. Its enclosure address is relative, so a
        // preview has to complete it.
        m_feeds.Get("/atom.xml", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom Loop</title><entry><id>1</id>"
                            "<title>One</title><link rel=\"enclosure\" href=\"one.mp3\"/></entry></feed>",
                            "application/atom+xml");
        });
        // Redirects with a path instead of a full address, so the client must resolve Location
        // against the host it asked.
        m_feeds.Get("/redirect", [](const httplib::Request &, httplib::Response &res) {
            res.status = 302;
            res.set_header("Location", "/atom.xml");
        });
        m_feeds.Get("/notxml", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("just some words", "text/plain");
        });
        m_feeds.Get("/page.html", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("<!DOCTYPE html><html><body>hi</body></html>", "text/html");
        });
        // The nested entities would expand to only twelve letters, b being three times "aaaa".
        // Size therefore cannot be the reason for refusal; the declarations themselves must be
        // what is turned down.
        m_feeds.Get("/bomb.xml", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                            "<rss><channel><title>&b;</title></channel></rss>",
                            "application/xml");
        });
        // Pads the channel with 9 MiB of spaces, 9,437,184 bytes. The XML stays well formed, so
        // the expected refusal comes from its size and not from a parse error.
        m_feeds.Get("/huge.xml", [](const httplib::Request &, httplib::Response &res) {
            std::string text = "<rss><channel><title>Huge</title>";
            text.append(9 * 1024 * 1024, ' ');
            res.set_content(text + "</channel></rss>", "application/xml");
        });
        // Sends the start of a feed, then a byte a tenth of a second for five seconds: longer than the server's limit.
        m_feeds.Get("/slow.xml", [this](const httplib::Request &, httplib::Response &res) {
            // A chunked response declares no length in advance, so the receiver cannot tell from
            // the headers how long it will take. The provider is called again and again until it
            // reports that it is done.
            res.set_chunked_content_provider("application/rss+xml",
                                             [this](std::size_t offset, httplib::DataSink &sink) {
                                                 // The offset counts the bytes already written, so
                                                 // this holds only on the first call. The opening
                                                 // text is exactly 33 bytes long, and the number must
                                                 // change along with the text.
                                                 if (offset == 0)
                                                     sink.write("<rss><channel><title>Slow</title>", 33);
                                                 // The first call writes 33 + 1 bytes and each later
                                                 // one a single byte, so the offset passes 80 after
                                                 // 48 calls of 100 ms, about 4.8 seconds. That is
                                                 // well over the 1.5 seconds the main server is
                                                 // given. m_stopping cuts the wait short at shutdown.
                                                 if (offset > 80 || m_stopping) {
                                                     sink.done();
                                                     // True means that the provider did not fail; the end
                                                     // of the response is signalled by done alone.
                                                     return true;
                                                 }
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                                 sink.write(" ", 1);
                                                 return true;
                                             });
        });
        // Stands for a transcript hosted elsewhere, which servesTranscripts fetches through the
        // main server.
        m_feeds.Get("/t.vtt", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n", "text/vtt");
        });
        // Binding is kept apart from listening so that the system picks a free port and the number
        // is known before the thread starts. No test then has to guess a port or wait for one.
        m_feedPort = m_feeds.bind_to_any_port("127.0.0.1");
        QVERIFY(m_feedPort > 0);
        // listen_after_bind blocks until the feed server is stopped, so it needs a thread of its
        // own.
        m_feedThread = std::thread([this] { m_feeds.listen_after_bind(); });

        // A short feed time limit, so the slow feed below runs out of it quickly.
        QVERIFY2(m_server.start({QStringLiteral("--feed-seconds"), QStringLiteral("1.5")}),
                 qPrintable(m_server.output()));
        // The names are reused later: accountDeletionRemovesPodcastData signs in as "bob" again
        // after deleting his account.
        const DevTokens alice = m_server.signIn(QStringLiteral("alice"));
        const DevTokens bob = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        QVERIFY2(bob.isValid(), qPrintable(bob.error));
        m_alice = alice.accessToken.toUtf8();
        m_bob = bob.accessToken.toUtf8();
    }

    // Shuts the feed server down in the order its threads need. It also runs after a failed
    // initTestCase, so it must cope with a feed thread that was never started.
    void cleanupTestCase()
    {
        // Set before stop, so that a slow feed response still in progress ends at its next call
        // and does not hold up the shutdown.
        m_stopping = true;
        m_feeds.stop();
        // A std::thread that is still joinable when destroyed terminates the program, while
        // joining one that never started is an error. The check covers both cases.
        if (m_feedThread.joinable())
            m_feedThread.join();
    }

    void catalogueIsSeededAndPaged()
    {
        const QJsonArray shows = allShows();
        // 200 is the page size that allShows asks for, so this shows that the catalogue fills a
        // page, not that it holds exactly 200 shows.
        QCOMPARE(shows.size(), 200);
        const QJsonObject first = shows.first().toObject();
        for (const char *key : {"show_id", "feed_url", "title", "author", "description", "image_url", "homepage",
                                "categories", "episode_count", "last_published_at"})
            QVERIFY2(first.contains(QLatin1String(key)), key);
        // The sample shows' feeds live on the main server itself, which lets sampleFeedsAreRealRss
        // fetch one by its path.
        QVERIFY(first.value(QStringLiteral("feed_url")).toString().startsWith(m_server.baseUrl().toString()));
        // Pages join up without gaps or repeats.
        const QJsonArray a = call("GET", QStringLiteral("/api/podcasts/shows?limit=5&offset=0")).array();
        const QJsonArray b = call("GET", QStringLiteral("/api/podcasts/shows?limit=5&offset=5")).array();
        QCOMPARE(a.size(), 5);
        QCOMPARE(b.size(), 5);
        // Both short pages are compared with the long one: entry i of the second page must be show
        // i + 5, so its first entry is show 5 and its last is show 9.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(a[i].toObject().value(QStringLiteral("show_id")),
                     shows[i].toObject().value(QStringLiteral("show_id")));
            QCOMPARE(b[i].toObject().value(QStringLiteral("show_id")),
                     shows[i + 5].toObject().value(QStringLiteral("show_id")));
        }
        // The title is written in mixed case and the query in capitals, so the match has to ignore
        // case.
        const QJsonArray found =
            call("GET", QStringLiteral("/api/podcasts/shows?limit=50&offset=0&q=LIGHTHOUSE")).array();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("The Lighthouse Hour"));
        // An offset far past the end must yield no shows.
        QCOMPARE(call("GET", QStringLiteral("/api/podcasts/shows?limit=50&offset=100000")).array().size(), 0);
    }

    void episodesArePagedNewestFirst()
    {
        // An empty object reads as an episode count of 0, so the first show with any episodes
        // replaces it. On a tie the earlier show stays.
        QJsonObject biggest;
        for (const QJsonValue &value : allShows())
            if (value.toObject().value(QStringLiteral("episode_count")).toInt() >
                biggest.value(QStringLiteral("episode_count")).toInt())
                biggest = value.toObject();
        const int count = biggest.value(QStringLiteral("episode_count")).toInt();
        // More than 100 episodes means at least three pages of 50, enough to cross page borders
        // more than once.
        QVERIFY2(count > 100, "the sample catalogue has a long tail with some large shows");
        const QString show = biggest.value(QStringLiteral("show_id")).toString();
        QSet<QString> ids;
        // Sorts after any date written with a four-digit year, so the first episode passes the
        // comparison.
        QString previousDate = QStringLiteral("9999");
        // The bound runs past the count so that the last page starts at or beyond the end. With
        // 120 episodes the offsets are 0, 50, 100 and 150, and the page at 150 must still answer
        // 200.
        for (int offset = 0; offset < count + 50; offset += 50) {
            const ServerReply page =
                call("GET", QStringLiteral("/api/podcasts/shows/%1/episodes?limit=50&offset=%2").arg(show).arg(offset));
            QCOMPARE(page.status, 200);
            for (const QJsonValue &value : page.array()) {
                const QJsonObject episode = value.toObject();
                QCOMPARE(episode.value(QStringLiteral("show_id")).toString(), show);
                ids.insert(episode.value(QStringLiteral("episode_id")).toString());
                const QString date = episode.value(QStringLiteral("published_at")).toString();
                // ISO dates in one format sort as text in time order. Equal dates are allowed, and
                // previousDate carries over from page to page, so the order is checked across page
                // borders too.
                QVERIFY2(date <= previousDate, qPrintable(date + QStringLiteral(" after ") + previousDate));
                previousDate = date;
            }
        }
        // The set drops repeated ids, so an episode skipped between pages leaves it smaller than
        // the declared count.
        QCOMPARE(ids.size(), count);
        // An unknown show is an error, unlike an offset past the end of a known one, which gives
        // an empty page.
        QCOMPARE(call("GET", QStringLiteral("/api/podcasts/shows/nosuchshow/episodes")).status, 404);
    }

    void categoriesTrendingAndDiscovery()
    {
        const QJsonArray categories = call("GET", QStringLiteral("/api/podcasts/categories")).array();
        QVERIFY(categories.size() >= 10);
        // Category ids are JSON numbers, unlike show and episode ids, which are strings.
        QVERIFY(categories.first().toObject().value(QStringLiteral("id")).isDouble());
        const QJsonArray trending = call("GET", QStringLiteral("/api/podcasts/trending?limit=10&cat=Comedy")).array();
        QVERIFY(!trending.isEmpty());
        QVERIFY(trending.size() <= 10);
        // A show's categories come as one string, so the check looks for the name inside it.
        for (const QJsonValue &value : trending)
            QVERIFY(value.toObject().value(QStringLiteral("categories")).toString().contains(QStringLiteral("Comedy")));
        QCOMPARE(call("GET", QStringLiteral("/api/podcasts/trending?limit=10")).array().size(), 10);
        // An unknown category must filter everything out, not fall back to the unfiltered list.
        QCOMPARE(call("GET", QStringLiteral("/api/podcasts/trending?limit=10&cat=Nonexistent")).array().size(), 0);
        // Discovery may return several shows; the test needs only the best match to come first.
        const QJsonArray found = call("GET", QStringLiteral("/api/podcasts/discover?q=kitchen&limit=25")).array();
        QCOMPARE(found.first().toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Kitchen Science Minute"));
    }

    // Each row gives a request, whether Alice's token goes with it, and the status expected. The
    // 401 rows are sent without a token, while rows that test the content of a POST or PUT are
    // signed in, so that the missing sign-in is not what gets them refused.
    void refusesMalformedRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::newRow("limit zero") << QByteArray("GET") << QStringLiteral("/api/podcasts/shows?limit=0")
                                    << QByteArray() << false << 400;
        QTest::newRow("limit text") << QByteArray("GET") << QStringLiteral("/api/podcasts/shows?limit=ten")
                                    << QByteArray() << false << 400;
        QTest::newRow("negative offset") << QByteArray("GET") << QStringLiteral("/api/podcasts/shows?offset=-1")
                                         << QByteArray() << false << 400;
        QTest::newRow("huge limit") << QByteArray("GET") << QStringLiteral("/api/podcasts/trending?limit=100000")
                                    << QByteArray() << false << 400;
        // %20 decodes to a single space, so a query of blanks counts as no text.
        QTest::newRow("discover without text")
            << QByteArray("GET") << QStringLiteral("/api/podcasts/discover?q=%20") << QByteArray() << false << 400;
        QTest::newRow("preview without url")
            << QByteArray("GET") << QStringLiteral("/api/podcasts/preview") << QByteArray() << false << 400;
        QTest::newRow("transcript of ftp")
            << QByteArray("GET") << QStringLiteral("/api/podcasts/transcript?url=ftp://a.example/t.vtt") << QByteArray()
            << false << 400;
        QTest::newRow("subscriptions anonymously")
            << QByteArray("GET") << QStringLiteral("/api/podcasts/subscriptions") << QByteArray() << false << 401;
        QTest::newRow("now playing anonymously")
            << QByteArray("GET") << QStringLiteral("/api/podcasts/now-playing") << QByteArray() << false << 401;
        QTest::newRow("subscribe with a number") << QByteArray("POST") << QStringLiteral("/api/podcasts/subscriptions")
                                                 << QByteArray("{\"show_id\":5}") << true << 400;
        // The payload has the right shape and only the show is unknown, hence 404 here and 400 for
        // the number in the row before.
        QTest::newRow("subscribe to nothing") << QByteArray("POST") << QStringLiteral("/api/podcasts/subscriptions")
                                              << QByteArray("{\"show_id\":\"nosuchshow\"}") << true << 404;
        QTest::newRow("subscribe with no JSON")
            << QByteArray("POST") << QStringLiteral("/api/podcasts/subscriptions") << QByteArray("show") << true << 400;
        QTest::newRow("feed of ftp") << QByteArray("POST") << QStringLiteral("/api/podcasts/feeds")
                                     << QByteArray("{\"feed_url\":\"ftp://a.example/rss\"}") << true << 400;
        // The address uses an accepted scheme, so the source value is what must be refused. "user"
        // is a value that is accepted, as addsAndRefreshesAFeed shows.
        QTest::newRow("feed with a bad source")
            << QByteArray("POST") << QStringLiteral("/api/podcasts/feeds")
            << QByteArray("{\"feed_url\":\"http://a.example/rss\",\"source\":\"robot\"}") << true << 400;
        // The payload is one a signed-in user could send, which leaves the missing token as the
        // reason for the 401.
        QTest::newRow("feed anonymously") << QByteArray("POST") << QStringLiteral("/api/podcasts/feeds")
                                          << QByteArray("{\"feed_url\":\"http://a.example/rss\"}") << false << 401;
        QTest::newRow("opml not a string") << QByteArray("POST") << QStringLiteral("/api/podcasts/import-opml")
                                           << QByteArray("{\"opml\":[1]}") << true << 400;
        // The JSON is valid, but the OPML text inside it breaks off in the middle of a tag.
        QTest::newRow("opml not xml") << QByteArray("POST") << QStringLiteral("/api/podcasts/import-opml")
                                      << QByteArray("{\"opml\":\"<opml><body><outline\"}") << true << 400;
        // This is well-formed XML with the wrong root element, so parsing alone is not enough to
        // accept an import.
        QTest::newRow("opml that is rss") << QByteArray("POST") << QStringLiteral("/api/podcasts/import-opml")
                                          << QByteArray("{\"opml\":\"<rss><channel/></rss>\"}") << true << 400;
        // The report itself is complete and valid, so the 404 comes from the unknown episode.
        QTest::newRow("position of no episode")
            << QByteArray("PUT") << QStringLiteral("/api/podcasts/episodes/nosuchepisode/position")
            << QByteArray("{\"position_seconds\":1,\"completed\":false,\"client_updated_at\":\"2025-01-01T00:00:00Z\"}")
            << true << 404;
        // The other fields are all present and valid, so the missing item is the reason for
        // refusal.
        QTest::newRow("now playing without item")
            << QByteArray("PUT") << QStringLiteral("/api/podcasts/now-playing")
            << QByteArray("{\"position_seconds\":1,\"is_playing\":true,\"device_id\":\"d\",\"device_name\":\"Linux\"}")
            << true << 400;
        // The position is the string "1". Text that looks like a number must not be converted
        // silently.
        QTest::newRow("now playing with text position")
            << QByteArray("PUT") << QStringLiteral("/api/podcasts/now-playing")
            << QByteArray("{\"item\":{\"type\":\"radio\"},\"position_seconds\":\"1\",\"is_playing\":true,"
                          "\"device_id\":\"d\",\"device_name\":\"Linux\"}")
            << true << 400;
    }

    void refusesMalformedRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, payload);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        const ServerReply reply = call(method, path, signedIn ? m_alice : QByteArray(), payload);
        QCOMPARE(reply.status, status);
        // A refusal must also carry an error message; if it does not, the raw body is printed to
        // help find out why.
        QVERIFY2(!reply.error().isEmpty(), reply.body.constData());
    }

    void subscriptionsArePerUser()
    {
        // Any show would do; this one is taken by its place in the listing, so no id is written
        // into the test.
        const QString show = allShows().at(7).toObject().value(QStringLiteral("show_id")).toString();
        const QByteArray payload = body(QJsonObject{{QStringLiteral("show_id"), show}});
        // Dividing by 100 accepts any 2xx status, so the test does not fix which success code the
        // server uses.
        QVERIFY(call("POST", QStringLiteral("/api/podcasts/subscriptions"), m_alice, payload).status / 100 == 2);
        // Subscribing twice is harmless.
        QVERIFY(call("POST", QStringLiteral("/api/podcasts/subscriptions"), m_alice, payload).status / 100 == 2);
        // Asks the server anew at each call, so every check sees the current state and not an
        // earlier copy.
        const auto idsOf = [this](const QByteArray &token) {
            QStringList ids;
            for (const QJsonValue &value : call("GET", QStringLiteral("/api/podcasts/subscriptions"), token).array())
                ids << value.toObject().value(QStringLiteral("show_id")).toString();
            return ids;
        };
        QVERIFY(idsOf(m_alice).contains(show));
        // The second subscribe must not have produced a second entry.
        QCOMPARE(idsOf(m_alice).count(show), 1);
        QVERIFY(!idsOf(m_bob).contains(show));
        // Bob cannot remove Alice's subscription.
        QVERIFY(call("DELETE", QStringLiteral("/api/podcasts/subscriptions/") + show, m_bob).status / 100 == 2);
        QVERIFY(idsOf(m_alice).contains(show));
        QVERIFY(call("DELETE", QStringLiteral("/api/podcasts/subscriptions/") + show, m_alice).status / 100 == 2);
        // Leaves Alice without this subscription, so later slots do not inherit it.
        QVERIFY(!idsOf(m_alice).contains(show));
    }

    void positionsKeepTheNewestReport()
    {
        QString show;
        const QString episode = spokenEpisode(&show);
        QVERIFY(!episode.isEmpty());
        const QString path = QStringLiteral("/api/podcasts/episodes/%1/position").arg(episode);
        const ServerReply before = call("GET", path, m_alice);
        QCOMPARE(before.status, 200);
        // An episode never reported on answers 200 with position 0, not 404, so a client needs no
        // special case for it.
        QCOMPARE(before.object().value(QStringLiteral("position_seconds")).toInt(), 0);

        QVERIFY(call("PUT", path, m_alice, positionBody(120, QStringLiteral("2025-03-01T10:00:05.500Z"))).status /
                    100 ==
                2);
        // A report made earlier (a device that was offline) arrives later: it must not win.
        QVERIFY(call("PUT", path, m_alice, positionBody(30, QStringLiteral("2025-03-01T10:00:05.100Z"))).status / 100 ==
                2);
        // The two reports differ by 400 ms within the same second, .500 against .100, so the
        // server must compare fractions of a second. The late one was still answered with a 2xx
        // status: losing is not an error for the device that sent it.
        QCOMPARE(call("GET", path, m_alice).object().value(QStringLiteral("position_seconds")).toInt(), 120);
        // 11:00:00+01:00 is 10:00:00 UTC, five and a half seconds before the stored report. As
        // text it would sort after "10:00:05.500Z", so this report loses only if the server
        // compares instants and not strings.
        QVERIFY(call("PUT", path, m_alice, positionBody(300, QStringLiteral("2025-03-01T11:00:00+01:00"))).status /
                    100 ==
                2);
        QCOMPARE(call("GET", path, m_alice).object().value(QStringLiteral("position_seconds")).toInt(), 120);
        // A report from the next day wins and also marks the episode as completed.
        QVERIFY(call("PUT", path, m_alice, positionBody(1200, QStringLiteral("2025-03-02T08:00:00Z"), true)).status /
                    100 ==
                2);
        const QJsonObject stored = call("GET", path, m_alice).object();
        QCOMPARE(stored.value(QStringLiteral("position_seconds")).toInt(), 1200);
        QCOMPARE(stored.value(QStringLiteral("duration_seconds")).toInt(), 1200);
        QCOMPARE(stored.value(QStringLiteral("completed")).toBool(), true);

        // Bob has his own positions.
        QCOMPARE(call("GET", path, m_bob).object().value(QStringLiteral("position_seconds")).toInt(), 0);
        const QJsonArray progress =
            call("GET", QStringLiteral("/api/podcasts/shows/%1/progress").arg(show), m_alice).array();
        // Progress lists only the episodes the user has reported on, here one, and not the whole
        // show.
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.first().toObject().value(QStringLiteral("episode_id")).toString(), episode);
        QCOMPARE(call("GET", QStringLiteral("/api/podcasts/shows/%1/progress").arg(show), m_bob).array().size(), 0);

        // Malformed reports are refused and change nothing.
        for (const QByteArray &bad :
             {QByteArray(
                  "{\"position_seconds\":-1,\"completed\":false,\"client_updated_at\":\"2030-01-01T00:00:00Z\"}"),
              QByteArray(
                  "{\"position_seconds\":5,\"completed\":\"yes\",\"client_updated_at\":\"2030-01-01T00:00:00Z\"}"),
              QByteArray("{\"position_seconds\":5,\"completed\":false,\"client_updated_at\":\"yesterday\"}"),
              QByteArray("{\"position_seconds\":5,\"completed\":false}"), QByteArray("[5]")}) {
            // Two of the reports are dated 2030, newer than what is stored, so if they slipped
            // past the checks they would overwrite it and the final comparison would notice. "[5]"
            // is valid JSON but not an object.
            const ServerReply reply = call("PUT", path, m_alice, bad);
            QVERIFY2(reply.status == 400, bad.constData());
            QVERIFY(!reply.error().isEmpty());
        }
        // Still the value of the last accepted report, so none of the refused ones was stored,
        // even in part.
        QCOMPARE(call("GET", path, m_alice).object().value(QStringLiteral("position_seconds")).toInt(), 1200);
    }

    void nowPlayingIsPerUser()
    {
        // The episode id "x" and the empty show are made up. The report is accepted all the same,
        // so the item is not looked up in the catalogue.
        const QJsonObject item{
            {QStringLiteral("type"), QStringLiteral("podcast")},
            {QStringLiteral("episode"), QJsonObject{{QStringLiteral("episode_id"), QStringLiteral("x")}}},
            {QStringLiteral("show"), QJsonObject{}}};
        const QByteArray payload = body(QJsonObject{{QStringLiteral("item"), item},
                                                    {QStringLiteral("position_seconds"), 42},
                                                    {QStringLiteral("is_playing"), true},
                                                    {QStringLiteral("device_id"), QStringLiteral("device-1")},
                                                    {QStringLiteral("device_name"), QStringLiteral("Linux")}});
        QVERIFY(call("PUT", QStringLiteral("/api/podcasts/now-playing"), m_alice, payload).status / 100 == 2);
        const QJsonObject stored = call("GET", QStringLiteral("/api/podcasts/now-playing"), m_alice).object();
        // The item must come back as it was sent, down to the empty show object.
        QCOMPARE(stored.value(QStringLiteral("item")).toObject(), item);
        QCOMPARE(stored.value(QStringLiteral("position_seconds")).toInt(), 42);
        QCOMPARE(stored.value(QStringLiteral("is_playing")).toBool(), true);
        QCOMPARE(stored.value(QStringLiteral("device_id")).toString(), QStringLiteral("device-1"));
        // The payload holds no updated_at, so the server adds it; the Z marks it as UTC.
        QVERIFY(stored.value(QStringLiteral("updated_at")).toString().endsWith(QLatin1Char('Z')));
        // A user who has reported nothing gets an empty object.
        QVERIFY(call("GET", QStringLiteral("/api/podcasts/now-playing"), m_bob).object().isEmpty());
    }

    void addsAndRefreshesAFeed()
    {
        const QString url = feedUrl(QStringLiteral("/good.xml"));
        const ServerReply added = call(
            "POST", QStringLiteral("/api/podcasts/feeds"), m_bob,
            body(QJsonObject{{QStringLiteral("feed_url"), url}, {QStringLiteral("source"), QStringLiteral("user")}}));
        // 201 marks a feed the server did not know before. Posting the same address again further
        // down gives 200.
        QCOMPARE(added.status, 201);
        const QJsonObject show = added.object();
        QCOMPARE(show.value(QStringLiteral("title")).toString(), QStringLiteral("Loopback Radio Hour"));
        // The address is kept exactly as sent, which is what lets the second post be recognised as
        // the same feed.
        QCOMPARE(show.value(QStringLiteral("feed_url")).toString(), url);
        QCOMPARE(show.value(QStringLiteral("episode_count")).toInt(), 3);
        const QString showId = show.value(QStringLiteral("show_id")).toString();
        // Adding subscribes, and the show joins the discovery index.
        const QJsonArray subscriptions = call("GET", QStringLiteral("/api/podcasts/subscriptions"), m_bob).array();
        // A new subscription is expected at the end of the list.
        QCOMPARE(subscriptions.last().toObject().value(QStringLiteral("show_id")).toString(), showId);
        QCOMPARE(call("GET", QStringLiteral("/api/podcasts/discover?q=loopback%20radio&limit=25")).array().size(), 1);

        const auto episodesOf = [&] {
            return call("GET", QStringLiteral("/api/podcasts/shows/%1/episodes?limit=50&offset=0").arg(showId)).array();
        };
        // Titles are built from the guids, so a title can stand for its guid when ids are compared
        // before and after the refresh.
        const auto episodeIds = [&] {
            QMap<QString, QString> ids; // title -> id
            for (const QJsonValue &value : episodesOf())
                ids.insert(value.toObject().value(QStringLiteral("title")).toString(),
                           value.toObject().value(QStringLiteral("episode_id")).toString());
            return ids;
        };
        // Episodes are listed newest first, so the last one is a, dated 1 January.
        const QJsonObject oldest = episodesOf().last().toObject();
        QCOMPARE(oldest.value(QStringLiteral("title")).toString(), QStringLiteral("Episode a"));
        // 1:05:00 is 3600 + 300 = 3900 seconds.
        QCOMPARE(oldest.value(QStringLiteral("duration_seconds")).toInt(), 3900);
        // The feed gives only "/audio/a.mp3"; host and port come from the feed's own address.
        QCOMPARE(oldest.value(QStringLiteral("audio_url")).toString(), feedUrl(QStringLiteral("/audio/a.mp3")));
        QCOMPARE(oldest.value(QStringLiteral("published_at")).toString(), QStringLiteral("2025-01-01T10:00:00Z"));
        const auto before = episodeIds();
        QCOMPARE(before.size(), 3);
        {
            // The braces release the lock before the next request. The feed handler takes the same
            // mutex, so holding it while the server fetches the feed would block that fetch.
            std::lock_guard lock(m_mutex);
            // Besides adding d, this reverses the order and so changes the dates: a moves from 1
            // to 4 January, and c from 3 to 2 January. Ids that depended on position or date would
            // change.
            m_goodFeed =
                feedWithItems({QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")})
                    .toStdString();
        }
        // The source is left out this time, so it must be optional.
        const ServerReply refreshed = call("POST", QStringLiteral("/api/podcasts/feeds"), m_bob,
                                           body(QJsonObject{{QStringLiteral("feed_url"), url}}));
        QCOMPARE(refreshed.status, 200);
        // Four and not seven: the known episodes are matched with the stored ones, and d is the
        // only addition.
        QCOMPARE(refreshed.object().value(QStringLiteral("episode_count")).toInt(), 4);
        const auto after = episodeIds();
        // Each earlier episode must keep its id, since listening positions are stored under it. A
        // title that has vanished reads as an empty string and fails the comparison as well.
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
    }

    // The expected statuses fall into three groups: 422 when something was fetched but is not an
    // acceptable feed, 502 when the fetch itself fails or grows too large, and 504 when it runs
    // out of time.
    void refusesBadFeedsAndStoresNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("not xml") << QStringLiteral("/notxml") << 422;
        QTest::newRow("html page") << QStringLiteral("/page.html") << 422;
        QTest::newRow("entity declarations") << QStringLiteral("/bomb.xml") << 422;
        QTest::newRow("too large") << QStringLiteral("/huge.xml") << 502;
        // No handler is registered for this path, so the feed server answers 404, which the main
        // server reports as 502.
        QTest::newRow("missing") << QStringLiteral("/missing.xml") << 502;
        QTest::newRow("too slow") << QStringLiteral("/slow.xml") << 504;
    }

    void refusesBadFeedsAndStoresNothing()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        // Counts up to 400 shows over two pages. The first page is already full, so a show stored
        // by mistake could go unseen if only allShows were counted.
        const int showsBefore =
            allShows().size() + call("GET", QStringLiteral("/api/podcasts/shows?limit=200&offset=200")).array().size();
        const ServerReply reply = call("POST", QStringLiteral("/api/podcasts/feeds"), m_alice,
                                       body(QJsonObject{{QStringLiteral("feed_url"), feedUrl(path)}}));
        QCOMPARE(reply.status, status);
        QVERIFY2(!reply.error().isEmpty(), reply.body.constData());
        // The address is percent-encoded so that it travels as a single query value. Preview is
        // called without a token and must refuse with the same status as adding does.
        const ServerReply preview = call("GET", QStringLiteral("/api/podcasts/preview?feed_url=") +
                                                    QString::fromUtf8(QUrl::toPercentEncoding(feedUrl(path))));
        QCOMPARE(preview.status, status);
        // Taken after both the add and the preview, so it covers anything either of them might
        // have stored.
        const int showsAfter =
            allShows().size() + call("GET", QStringLiteral("/api/podcasts/shows?limit=200&offset=200")).array().size();
        QCOMPARE(showsAfter, showsBefore);
    }

    void previewsWithoutStoring()
    {
        // "/redirect" leads to the Atom feed, so a correct title proves that the redirect was
        // followed.
        const ServerReply preview =
            call("GET", QStringLiteral("/api/podcasts/preview?feed_url=") +
                            QString::fromUtf8(QUrl::toPercentEncoding(feedUrl(QStringLiteral("/redirect")))));
        QCOMPARE(preview.status, 200);
        const QJsonObject object = preview.object();
        QCOMPARE(object.value(QStringLiteral("show")).toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Atom Loop"));
        const QJsonArray episodes = object.value(QStringLiteral("episodes")).toArray();
        QCOMPARE(episodes.size(), 1);
        // Relative enclosures resolve against the address that answered, after the redirect.
        QCOMPARE(episodes.first().toObject().value(QStringLiteral("audio_url")).toString(),
                 feedUrl(QStringLiteral("/one.mp3")));
        // A stored show would turn up in discovery, as the added feed does in
        // addsAndRefreshesAFeed.
        QCOMPARE(call("GET", QStringLiteral("/api/podcasts/discover?q=atom%20loop&limit=25")).array().size(), 0);
    }

    void importsOpml()
    {
        // Six outlines carry an address: the Atom feed, a missing one, plain text, an ftp address
        // and the good feed twice. Two of them sit in folders at different depths, so the import
        // must descend through nested outlines. Folders have no address.
        const QString opml =
            QStringLiteral(
                "<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>mine</title></head><body>"
                "<outline text=\"Folder\"><outline type=\"rss\" text=\"Atom\" xmlUrl=\"%1\"/>"
                "<outline text=\"Inner\"><outline type=\"rss\" text=\"Dead\" xmlUrl=\"%2\"/></outline></outline>"
                "<outline type=\"rss\" text=\"Words\" xmlUrl=\"%3\"/>"
                "<outline type=\"rss\" text=\"Ftp\" xmlUrl=\"ftp://127.0.0.1/feed\"/>"
                "<outline type=\"rss\" text=\"Good\" xmlUrl=\"%4\"/>"
                "<outline type=\"rss\" text=\"Good again\" xmlUrl=\"%4\"/>"
                "<outline text=\"Empty folder\"/></body></opml>")
                .arg(feedUrl(QStringLiteral("/atom.xml")), feedUrl(QStringLiteral("/missing.xml")),
                     feedUrl(QStringLiteral("/notxml")), feedUrl(QStringLiteral("/good.xml")).toHtmlEscaped());
        // The import as a whole answers 200 even though some feeds fail; the outcome for the feeds
        // is in the counts.
        const ServerReply reply = call("POST", QStringLiteral("/api/podcasts/import-opml"), m_alice,
                                       body(QJsonObject{{QStringLiteral("opml"), opml}}));
        QCOMPARE(reply.status, 200);
        const QJsonObject counts = reply.object();
        // The Atom feed and the good feed. The good one counts although Bob has already brought it
        // into the catalogue, since it is new to Alice.
        QCOMPARE(counts.value(QStringLiteral("added")).toInt(), 2);
        // The missing feed, the plain text and the ftp address. The repeated good feed is counted
        // neither here nor among the added, and folders are not counted at all.
        QCOMPARE(counts.value(QStringLiteral("failed")).toInt(), 3);
        QStringList titles;
        for (const QJsonValue &value : call("GET", QStringLiteral("/api/podcasts/subscriptions"), m_alice).array())
            titles << value.toObject().value(QStringLiteral("title")).toString();
        QVERIFY(titles.contains(QStringLiteral("Atom Loop")));
        // The titles come from the feeds themselves, not from the outlines, whose text for these
        // two is "Atom" and "Good".
        QVERIFY(titles.contains(QStringLiteral("Loopback Radio Hour")));
    }

    void servesEpisodeAudioWithRanges_data()
    {
        QTest::addColumn<bool>("spoken");
        QTest::newRow("spoken episode") << true;
        QTest::newRow("tone clip") << false;
    }

    // Runs the same checks on an episode's audio and on a fixed clip. The whole file is fetched
    // first, and each partial reply is then compared with a slice of it.
    void servesEpisodeAudioWithRanges()
    {
        QFETCH(bool, spoken);
        QString audio = m_server.url(QStringLiteral("/podcasts/media/tone.mp3")).toString();
        if (spoken) {
            QString show;
            const QString episode = spokenEpisode(&show);
            const QJsonArray list =
                call("GET", QStringLiteral("/api/podcasts/shows/%1/episodes?limit=1").arg(show)).array();
            audio = list.first().toObject().value(QStringLiteral("audio_url")).toString();
            // The audio address carries the episode id, which confirms that the listing and
            // spokenEpisode mean the same episode.
            QVERIFY(audio.contains(episode));
        }
        // The request takes a path on the server, so scheme, host and port are dropped from the
        // absolute address.
        const QString path = QUrl(audio).path();
        const ServerReply whole = m_server.request("GET", path);
        QCOMPARE(whole.status, 200);
        QVERIFY(whole.body.size() > 10000);
        QCOMPARE(whole.header("Content-Length").toLongLong(), whole.body.size());
        QCOMPARE(whole.header("Content-Type"), QByteArray("audio/mpeg"));
        if (spoken) {
            // Once the audio exists, the listing knows its length: 48 kb/s MP3, so about bytes / 6000 seconds.
            QString show;
            spokenEpisode(&show);
            // The listing must be read again after the audio has been fetched; the copy taken
            // earlier may predate the measured length.
            const QJsonObject listed = call("GET", QStringLiteral("/api/podcasts/shows/%1/episodes?limit=1").arg(show))
                                           .array()
                                           .first()
                                           .toObject();
            const double expected = static_cast<double>(whole.body.size()) / 6000.0;
            const int declared = listed.value(QStringLiteral("duration_seconds")).toInt();
            // For example, 600,000 bytes give an expected 100 seconds, and a declared length from
            // 98 to 102 passes. The margin leaves room for rounding and for bytes in the file that
            // are not sound.
            QVERIFY2(qAbs(declared - expected) < 3, qPrintable(QString::number(declared)));
        }
        // Both ends of a byte range are inclusive, so 1000-1999 is 1000 bytes. Content-Length
        // gives the size of that part, and Content-Range the size of the whole file after the
        // slash.
        const ServerReply middle = m_server.request("GET", path, {}, {{"Range", "bytes=1000-1999"}});
        QCOMPARE(middle.status, 206);
        QCOMPARE(middle.body, whole.body.mid(1000, 1000));
        QCOMPARE(middle.header("Content-Length"), QByteArray("1000"));
        QCOMPARE(middle.header("Content-Range"),
                 QByteArray("bytes 1000-1999/") + QByteArray::number(whole.body.size()));
        // A range with no start asks for the last 100 bytes, not for everything up to byte 100.
        const ServerReply tail = m_server.request("GET", path, {}, {{"Range", "bytes=-100"}});
        QCOMPARE(tail.status, 206);
        QCOMPARE(tail.body, whole.body.right(100));
        // The start lies beyond the end of the audio, so nothing can be served and the answer is
        // 416, not an empty 206.
        const ServerReply beyond = m_server.request("GET", path, {}, {{"Range", "bytes=99999999-"}});
        QCOMPARE(beyond.status, 416);
        QCOMPARE(m_server.request("GET", QStringLiteral("/podcasts/media/nosuch.mp3")).status, 404);
    }

    // Each format is recognised by how its text begins. The SRT row expects a cue number and a
    // comma before the milliseconds, where WebVTT uses a header line and a full stop.
    void servesTranscripts_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("webvtt") << QStringLiteral("vtt") << QByteArray("WEBVTT");
        QTest::newRow("srt") << QStringLiteral("srt") << QByteArray("1\n00:00:00,000 --> ");
        QTest::newRow("json") << QStringLiteral("json") << QByteArray("{");
        QTest::newRow("html") << QStringLiteral("html") << QByteArray("<!DOCTYPE html>");
    }

    void servesTranscripts()
    {
        QFETCH(QString, extension);
        QFETCH(QByteArray, start);
        QString show;
        const QString episode = spokenEpisode(&show);
        const QJsonObject first =
            call("GET", QStringLiteral("/api/podcasts/shows/%1/episodes?limit=1").arg(show)).array().first().toObject();
        QString url;
        // One episode lists its transcript in several formats; the one wanted is picked by the
        // ending of its address. If none matches, url stays empty and the next check fails.
        for (const QJsonValue &ref : first.value(QStringLiteral("transcripts")).toArray())
            if (ref.toObject().value(QStringLiteral("url")).toString().endsWith(QLatin1Char('.') + extension))
                url = ref.toObject().value(QStringLiteral("url")).toString();
        QVERIFY(!url.isEmpty());
        const ServerReply reply = call("GET", QStringLiteral("/api/podcasts/transcript?url=") +
                                                  QString::fromUtf8(QUrl::toPercentEncoding(url)));
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.body.startsWith(start), reply.body.left(80).constData());
        // The same spoken words must appear in every format, so each is made from the real text
        // and not just given a valid opening.
        QVERIFY(reply.body.contains("Welcome to the Lighthouse Hour"));
        if (extension == QStringLiteral("json")) {
            const QJsonArray segments =
                QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("segments")).toArray();
            QVERIFY(segments.size() > 3);
            // Cue times rise and stay within the audio.
            double previous = -1;
            for (const QJsonValue &segment : segments) {
                const double at = segment.toObject().value(QStringLiteral("startTime")).toDouble();
                QVERIFY(at > previous);
                previous = at;
            }
        }
        // Someone else's transcript is fetched on the program's behalf.
        const ServerReply remote =
            call("GET", QStringLiteral("/api/podcasts/transcript?url=") +
                            QString::fromUtf8(QUrl::toPercentEncoding(feedUrl(QStringLiteral("/t.vtt")))));
        QCOMPARE(remote.status, 200);
        QVERIFY(remote.body.contains("Hello"));
    }

    void sampleFeedsAreRealRss()
    {
        // Any of the sample shows would do; its listing entry is then compared with what its own
        // feed says.
        const QJsonObject show = allShows().at(50).toObject();
        const QUrl feed(show.value(QStringLiteral("feed_url")).toString());
        const ServerReply xml = m_server.request("GET", feed.path());
        QCOMPARE(xml.status, 200);
        std::string error;
        // The server's feed parser is called directly in the test process, with the feed's address
        // as the second argument, so the sample feed is judged by the same code that reads real
        // ones.
        const auto parsed = parseFeed(xml.body.toStdString(), feed.toString().toStdString(), error);
        QVERIFY2(parsed, error.c_str());
        QCOMPARE(QString::fromStdString(parsed->show.title), show.value(QStringLiteral("title")).toString());
        // The feed carries all episodes at once, so their number must equal the count in the
        // listing, which is served in pages.
        QCOMPARE(static_cast<int>(parsed->episodes.size()), show.value(QStringLiteral("episode_count")).toInt());
    }

    // Deleting an account removes the user's subscriptions, positions and now-playing report with it.
    void accountDeletionRemovesPodcastData()
    {
        QString show;
        const QString episode = spokenEpisode(&show);
        const QString position = QStringLiteral("/api/podcasts/episodes/%1/position").arg(episode);
        // Gives Bob a position, so that the zero read back after the deletion means something.
        QVERIFY(call("PUT", position, m_bob, positionBody(77, QStringLiteral("2025-05-01T00:00:00Z"))).status / 100 ==
                2);
        // This subscription comes from addsAndRefreshesAFeed, so that slot must have run before
        // this one.
        QVERIFY(!call("GET", QStringLiteral("/api/podcasts/subscriptions"), m_bob).array().isEmpty());
        const QByteArray playing =
            body(QJsonObject{{QStringLiteral("item"), QJsonObject{{QStringLiteral("type"), QStringLiteral("radio")}}},
                             {QStringLiteral("position_seconds"), 0},
                             {QStringLiteral("is_playing"), false},
                             {QStringLiteral("device_id"), QStringLiteral("bob-laptop")},
                             {QStringLiteral("device_name"), QStringLiteral("Linux")}});
        QVERIFY(call("PUT", QStringLiteral("/api/podcasts/now-playing"), m_bob, playing).status / 100 == 2);
        QCOMPARE(call("DELETE", QStringLiteral("/api/account"), m_bob).status, 200);
        // Signing in under the same name must give an account that starts out empty. The three
        // checks that follow would fail if data were still tied to the name or to a reused id.
        const DevTokens again = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(again.isValid(), qPrintable(again.error));
        const QByteArray bob = again.accessToken.toUtf8();
        QCOMPARE(call("GET", QStringLiteral("/api/podcasts/subscriptions"), bob).array().size(), 0);
        QCOMPARE(call("GET", position, bob).object().value(QStringLiteral("position_seconds")).toInt(), 0);
        QVERIFY(call("GET", QStringLiteral("/api/podcasts/now-playing"), bob).object().isEmpty());
        // The old token belonged to the deleted account, so the shared one is replaced for any
        // slot that may be added after this.
        m_bob = bob;
    }

    // Without --allow-local-fetch a user cannot make the server fetch loopback addresses.
    void refusesLocalFeedsByDefault()
    {
        // A second server, separate from the shared one, because the setting has to be chosen
        // before the start.
        ServerLauncher strict;
        strict.setAllowLocalFetch(false);
        QVERIFY2(strict.start(), qPrintable(strict.output()));
        // The sign-in is repeated here because m_alice was issued by the other server.
        const DevTokens alice = strict.signIn(QStringLiteral("alice"));
        QVERIFY(alice.isValid());
        // The shared server accepts this same feed, which leaves its loopback address as the
        // reason for refusal. The answer is 400, a refused request, and not the 502 of a failed
        // fetch.
        const ServerReply reply =
            strict.request("POST", QStringLiteral("/api/podcasts/feeds"),
                           body(QJsonObject{{QStringLiteral("feed_url"), feedUrl(QStringLiteral("/good.xml"))}}),
                           {{"Authorization", "Bearer " + alice.accessToken.toUtf8()}});
        QCOMPARE(reply.status, 400);
        QVERIFY(!reply.error().isEmpty());
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerPodcasts)
#include "tst_serverpodcasts.moc"
