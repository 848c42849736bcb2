// Podcasts through the program's own client against the reference backend: the catalogue, discovery, preview,
// subscriptions, a feed added by address, an OPML import with good, dead and malformed entries, listening
// positions with their time rule, and the now-playing report; a second user sees none of the first one's.
#include "models/nowplayingitem.h"
#include "net/httpclientplain.h"
#include "services/apibase.h"
#include "services/podcastapi.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"
#include "support/serverlauncher.h"

#include <QJsonArray>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds an RSS feed with episodes numbered from 1 up to the given count. The number is put after
// a literal 0 in the date, so the count must stay within 1 to 9; with 3 episodes the days run 01,
// 02, 03. The title goes in unescaped and so may not hold characters that XML reserves.
QByteArray feed(const QString &title, int episodes)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>"
                     "<title>" +
                     title.toUtf8() +
                     "</title><itunes:author>Test Author</itunes:author><link>https://x.example/</link>";
    for (int i = 1; i <= episodes; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<item><title>Episode " + n + "</title><guid>ep-" + n + "</guid><pubDate>Mon, 0" + n +
               " Jun 2026 10:00:00 GMT</pubDate><itunes:duration>1:05:00</itunes:duration>"
               "<enclosure url=\"https://x.example/" +
               n + ".mp3\" type=\"audio/mpeg\" length=\"1000\"/></item>";
    }
    return xml + "</channel></rss>";
}

// Starts from a plain text reply and replaces its whole header list, so the feed is served with
// the RSS content type alone.
ScriptedReply xmlReply(const QByteArray &body)
{
    ScriptedReply reply = ScriptedReply::text(200, body);
    reply.headers = {{"Content-Type", "application/rss+xml"}};
    return reply;
}

} // namespace

// Both users and the server last for the whole run, so what one test stores is still there for the
// next. Qt Test runs the slots in the order declared: the first test needs alice's subscriptions
// to be empty at its start and empties them again, while the later ones search the list instead of
// counting it.
class TestPodcastsEndToEnd : public QObject {
    Q_OBJECT
private:
    ServerLauncher m_server;
    DevTokens m_alice;
    DevTokens m_bob;

    // Each call builds a client of its own around the given access token, and that token alone
    // decides whose data is read or written.
    PodcastApi api(const DevTokens &tokens) const
    {
        return PodcastApi(m_server.baseUrl().toString(QUrl::StripTrailingSlash), std::make_shared<PlainHttpClient>(),
                          tokens.accessToken);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The server must be up before anyone can sign in. When a check fails here, Qt Test runs
        // none of the tests, so they can take both tokens as valid.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_alice = m_server.signIn(u"alice"_s);
        QVERIFY2(m_alice.isValid(), qPrintable(m_alice.error));
        m_bob = m_server.signIn(u"bob"_s);
        QVERIFY2(m_bob.isValid(), qPrintable(m_bob.error));
    }

    void catalogueDiscoveryPreviewAndSubscriptions()
    {
        const PodcastApi alice = api(m_alice);
        const QList<Podcast> shows = awaitTask(alice.shows(20, 0));
        // The sample catalogue has to fill the 20 asked for, which also keeps index 3 below in
        // range.
        QCOMPARE(shows.size(), 20);
        QVERIFY(!awaitTask(alice.categories()).isEmpty());
        const Podcast &wanted = shows.at(3);
        // The title serves as the search text. Other shows may match it too, so the test only asks
        // that the wanted one is among the results.
        const QList<Podcast> found = awaitTask(alice.shows(20, 0, wanted.title));
        QVERIFY(std::any_of(found.cbegin(), found.cend(), [&](const Podcast &p) { return p.showId == wanted.showId; }));
        // Discovery results are matched by feed address here, not by showId as in the catalogue
        // search.
        const QList<Podcast> discovered = awaitTask(alice.discover(wanted.title));
        QVERIFY(std::any_of(discovered.cbegin(), discovered.cend(),
                            [&](const Podcast &p) { return p.feedUrl == wanted.feedUrl; }));

        // The sample feed is real RSS the backend fetches and reads like any other.
        const PodcastPreview preview = awaitTask(alice.preview(wanted.feedUrl));
        QCOMPARE(preview.show.title, wanted.title);
        QVERIFY(!preview.episodes.isEmpty());

        awaitTask(alice.subscribe(wanted.showId, std::nullopt));
        QList<Podcast> mine = awaitTask(alice.subscriptions(std::nullopt));
        // Exactly one entry, so this also proves that alice had no subscription before.
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine.first().showId, wanted.showId);
        // Bob asks while alice's subscription still exists; after the unsubscribe below, an empty
        // list would prove nothing.
        QVERIFY(awaitTask(api(m_bob).subscriptions(std::nullopt)).isEmpty());
        awaitTask(alice.unsubscribe(wanted.showId, std::nullopt));
        QVERIFY(awaitTask(alice.subscriptions(std::nullopt)).isEmpty());
    }

    void feedsByAddressAndOpmlImport()
    {
        // Plays the host of the feeds, which the backend fetches by address, so it has to live
        // until the import is done. A path without a route gets the 404 fallback, and that is what
        // makes /gone.xml a dead feed.
        ScriptedHttpPeer feeds;
        feeds.route("GET", u"/own.xml"_s, xmlReply(feed(u"Own Show"_s, 3)));
        feeds.route("GET", u"/second.xml"_s, xmlReply(feed(u"Second Show"_s, 2)));
        feeds.route("GET", u"/notxml.xml"_s, ScriptedReply::text(200, "hello, this is no feed"));
        feeds.setFallback(ScriptedReply::empty(404));
        const PodcastApi alice = api(m_alice);

        const Podcast own = awaitTask(alice.addFeed(feeds.url(u"/own.xml"_s).toString(), std::nullopt, u"user"_s));
        QCOMPARE(own.title, u"Own Show"_s);
        const QList<PodcastEpisode> episodes = awaitTask(alice.episodes(own.showId, 50));
        QCOMPARE(episodes.size(), 3);
        // The feed gives each duration as 1:05:00, which is 3600 + 300 = 3900 seconds.
        QCOMPARE(episodes.first().durationSeconds, std::optional<qint64>(3900));
        // Adding the feed also subscribes the user to it, with no separate subscribe call.
        QList<Podcast> mine = awaitTask(alice.subscriptions(std::nullopt));
        QVERIFY(std::any_of(mine.cbegin(), mine.cend(), [&](const Podcast &p) { return p.showId == own.showId; }));

        // The dead and the malformed entry sit inside a folder outline, so the importer has to go
        // down into nested outlines to count them at all.
        const QString opml =
            u"<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>mine</title></head><body>"
            "<outline text=\"Good\" type=\"rss\" xmlUrl=\"%1\"/>"
            "<outline text=\"Folder\"><outline text=\"Dead\" type=\"rss\" xmlUrl=\"%2\"/>"
            "<outline text=\"Malformed\" type=\"rss\" xmlUrl=\"%3\"/></outline>"
            "</body></opml>"_s.arg(feeds.url(u"/second.xml"_s).toString(), feeds.url(u"/gone.xml"_s).toString(),
                                   feeds.url(u"/notxml.xml"_s).toString());
        const QJsonObject result = awaitTask(alice.importOpml(opml, std::nullopt));
        // Added is /second.xml. Failed are /gone.xml, answered with 404, and /notxml.xml, answered
        // with 200 but holding plain text. Neither failure stops the good entry from being
        // imported.
        QCOMPARE(result.value(u"added"_s).toInt(), 1);
        QCOMPARE(result.value(u"failed"_s).toInt(), 2);
        mine = awaitTask(alice.subscriptions(std::nullopt));
        // Own Show from the step before is still subscribed, so the list is searched by title and
        // not compared by size.
        QVERIFY(std::any_of(mine.cbegin(), mine.cend(), [](const Podcast &p) { return p.title == u"Second Show"_s; }));

        // Text that is no OPML is refused, not an import of nothing.
        try {
            // The refusal reaches the test as an exception thrown out of awaitTask. Getting past
            // this line is the failure, and an exception of another type is not caught here, so it
            // fails the test as well.
            awaitTask(alice.importOpml(u"not an outline"_s, std::nullopt));
            QFAIL("a text that is not OPML was imported");
        } catch (const HttpStatusError &e) {
            QCOMPARE(e.status(), 400);
        }
    }

    void positionsKeepTheNewestReport()
    {
        const PodcastApi alice = api(m_alice);
        const Podcast show = awaitTask(alice.shows(1, 0)).first();
        const PodcastEpisode episode = awaitTask(alice.episodes(show.showId, 5)).first();
        // Taken once, so the three reports below have fixed distances: the first at now, the
        // second 60 seconds before it, the third 5 seconds after it.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The last number is the position, which is why 120 is read back.
        awaitTask(alice.putPosition(episode.episodeId, now, false, 3600, 120, std::nullopt));
        QCOMPARE(awaitTask(alice.getPosition(episode.episodeId, std::nullopt)).value(u"position_seconds"_s).toInt(),
                 120);
        // A report made earlier (another device, late on the network) does not overwrite it.
        awaitTask(alice.putPosition(episode.episodeId, now.addSecs(-60), false, 3600, 30, std::nullopt));
        // Still 120 and not 30: the time carried in the report decides, not the order of arrival.
        QCOMPARE(awaitTask(alice.getPosition(episode.episodeId, std::nullopt)).value(u"position_seconds"_s).toInt(),
                 120);
        // Five seconds newer than the stored report, so this one replaces it, position and
        // completed flag together.
        awaitTask(alice.putPosition(episode.episodeId, now.addSecs(5), true, 3600, 3600, std::nullopt));
        const QJsonObject stored = awaitTask(alice.getPosition(episode.episodeId, std::nullopt));
        QCOMPARE(stored.value(u"position_seconds"_s).toInt(), 3600);
        QCOMPARE(stored.value(u"completed"_s).toBool(), true);
        const QList<EpisodeProgress> progress = awaitTask(alice.progress(show.showId, std::nullopt));
        QVERIFY(std::any_of(progress.cbegin(), progress.cend(),
                            [&](const EpisodeProgress &p) { return p.episodeId == episode.episodeId; }));
        // A missing key also reads as 0 through toInt, so this holds whether the backend sends bob
        // a zero or no position at all.
        QCOMPARE(
            awaitTask(api(m_bob).getPosition(episode.episodeId, std::nullopt)).value(u"position_seconds"_s).toInt(), 0);
    }

    void nowPlayingRoundTrip()
    {
        const PodcastApi alice = api(m_alice);
        // Needs at least one sample show with at least one episode, since first() may not be
        // called on an empty list.
        const Podcast show = awaitTask(alice.shows(1, 0)).first();
        const PodcastEpisode episode = awaitTask(alice.episodes(show.showId, 1)).first();
        // Episode and show travel together in one item, so a reader of the report can rebuild both
        // without another request.
        awaitTask(alice.putNowPlaying(u"device-1"_s, true, NowPlayingItem::podcast(episode, show), 42, std::nullopt));
        const QJsonObject report = awaitTask(alice.getNowPlaying(std::nullopt));
        QCOMPARE(report.value(u"position_seconds"_s).toInt(), 42);
        QCOMPARE(report.value(u"is_playing"_s).toBool(), true);
        QCOMPARE(report.value(u"device_id"_s).toString(), u"device-1"_s);
        const NowPlayingItem item = NowPlayingItem::fromJson(report.value(u"item"_s).toObject());
        // Checked before the episode and show are dereferenced below, as those belong to a podcast
        // item.
        QVERIFY(item.isPodcast());
        QCOMPARE(item.episode->episodeId, episode.episodeId);
        QCOMPARE(item.show->showId, show.showId);
        // Bob has reported nothing, and his answer must lack the item key altogether; alice's
        // report is still stored at this point.
        QVERIFY(!awaitTask(api(m_bob).getNowPlaying(std::nullopt)).contains(u"item"_s));
    }
};

QTEST_MAIN(TestPodcastsEndToEnd)
#include "tst_podcastsendtoend.moc"
