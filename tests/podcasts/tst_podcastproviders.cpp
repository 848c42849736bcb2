// The podcast registry entries: when the client is rebuilt, which lists ask the backend and with what, the
// entries that turn failures into empty lists, the per-show progress map, and reloading every catalogue list.
#include "app/shellfixture.h"
#include "providers/podcastproviders.h"
#include "services/podcastapi.h"
#include "support/awaittask.h"

#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Counts by exact path; the query string is kept apart in rawQuery. Requests that differ only in
// their parameters therefore add up: the plain list and the one for "jazz" both count under
// "/api/podcasts/shows".
int requestsTo(const ScriptedHttpPeer &peer, const QString &path)
{
    int n = 0;
    for (const RecordedRequest &r : peer.requests())
        n += r.path == path ? 1 : 0;
    return n;
}

} // namespace

// Each test builds its own Fixture, so the registry, scripted peer, store and clock start fresh
// and request counts begin at zero. Replies are routed before the first read or watch, because
// that is when an entry may send its request.
class TestPodcastProviders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new client with the new token after each token change, and only then.
    void clientFollowsTheToken()
    {
        Fixture f;
        // Holding this pointer keeps the first client alive. Otherwise a new client could be
        // allocated at the freed address and the inequality below would prove nothing.
        const std::shared_ptr<PodcastApi> signedOut = f.registry->read(podcastApiProvider);
        QVERIFY(!signedOut->hasToken());
        // The timeout is an optional number of milliseconds, so the twelve seconds are converted
        // to that exact type before comparing.
        QCOMPARE(signedOut->timeout(), std::optional<std::chrono::milliseconds>(std::chrono::seconds(12)));
        QCOMPARE(signedOut->baseUrl(), f.peer.baseUrl());
        f.signIn();
        const std::shared_ptr<PodcastApi> signedIn = f.registry->read(podcastApiProvider);
        QVERIFY(signedIn != signedOut);
        QCOMPARE(signedIn->token(), std::optional<QString>(u"access"_s));
        UserState other;
        other.username = u"bob"_s;
        // A different user name and theme leave the token as it was. The pointer comparison that
        // follows requires the very same client, not just an equal one.
        f.store()->setUser(other);
        f.store()->setThemeMode(ThemeMode::dark);
        QCOMPARE(f.registry->read(podcastApiProvider), signedIn);
        // The session stays signed in here and only the token's text changes, which has to be
        // enough to rebuild the client.
        f.store()->setOidcTokens(u"renewed"_s, f.clock->now().addSecs(600));
        QCOMPARE(f.registry->read(podcastApiProvider)->token(), std::optional<QString>(u"renewed"_s));
    }

    void catalogueListsPageByFifty()
    {
        Fixture f;
        f.peer.route("GET", u"/api/podcasts/shows"_s, ScriptedReply::json(200, "[]"));
        f.peer.route("GET", u"/api/podcasts/shows/s1/episodes"_s, ScriptedReply::json(200, "[]"));
        // Declared after the fixture, so it is destroyed first, while the registry it refers to
        // still exists.
        RegistryWatcher watcher(*f.registry, nullptr);
        watcher.watch(podcastShowsProvider(QString()), [](const PagedState<Podcast> &) {});
        watcher.watch(podcastShowsProvider(u"jazz"_s), [](const PagedState<Podcast> &) {});
        watcher.watch(podcastEpisodesProvider(u"s1"_s), [](const PagedState<PodcastEpisode> &) {});
        QVERIFY(f.peer.waitForRequests(3));
        QStringList queries;
        for (const RecordedRequest &r : f.peer.requests())
            queries << r.path + u'?' + QString::fromLatin1(r.rawQuery);
        // The three requests may arrive in any order, so they are sorted. '/' sorts before '?',
        // which puts the episodes path ahead of the shows, and the query without q is a prefix of
        // the one with it.
        queries.sort();
        // An empty search text leaves the q parameter out altogether instead of sending it empty.
        QCOMPARE(queries, (QStringList{u"/api/podcasts/shows/s1/episodes?limit=50&offset=0"_s,
                                       u"/api/podcasts/shows?limit=50&offset=0"_s,
                                       u"/api/podcasts/shows?limit=50&offset=0&q=jazz"_s}));
        // The wait above only shows that the requests arrived. Each list must also leave its
        // loading state when the first page comes back empty.
        QTRY_VERIFY(!f.registry->read(podcastShowsProvider(QString())).isLoading);
        QTRY_VERIFY(!f.registry->read(podcastShowsProvider(u"jazz"_s)).isLoading);
        QTRY_VERIFY(!f.registry->read(podcastEpisodesProvider(u"s1"_s)).isLoading);
    }

    // After a feed is added every catalogue list reloads, whatever its search text; other lists do not.
    void invalidatingTheFamilyReloadsEveryCatalogueList()
    {
        Fixture f;
        // The same single show answers both catalogue lists whatever their q, so an item count of
        // 1 tells that a list has loaded.
        f.peer.route("GET", u"/api/podcasts/shows"_s, ScriptedReply::json(200, sq("[{'show_id':'a'}]")));
        f.peer.route("GET", u"/api/podcasts/shows/s1/episodes"_s, ScriptedReply::json(200, "[]"));
        RegistryWatcher watcher(*f.registry, nullptr);
        watcher.watch(podcastShowsProvider(QString()), [](const PagedState<Podcast> &) {});
        watcher.watch(podcastShowsProvider(u"jazz"_s), [](const PagedState<Podcast> &) {});
        watcher.watch(podcastEpisodesProvider(u"s1"_s), [](const PagedState<PodcastEpisode> &) {});
        QVERIFY(f.peer.waitForRequests(3));
        // All three lists settle before anything is invalidated, so the later counts start from a
        // known three requests.
        QTRY_COMPARE(f.registry->read(podcastShowsProvider(QString())).items.size(), 1);
        QTRY_COMPARE(f.registry->read(podcastShowsProvider(u"jazz"_s)).items.size(), 1);
        QTRY_VERIFY(!f.registry->read(podcastEpisodesProvider(u"s1"_s)).isLoading);
        // The family is passed without an argument, so it covers the entry for the empty text and
        // the one for "jazz" alike.
        f.registry->invalidateFamily(podcastShowsProvider);
        // Three first loads plus two catalogue reloads make 5: four on the shows path and still
        // one on the episodes path.
        QVERIFY(f.peer.waitForRequests(5));
        QCOMPARE(requestsTo(f.peer, u"/api/podcasts/shows"_s), 4);
        QCOMPARE(requestsTo(f.peer, u"/api/podcasts/shows/s1/episodes"_s), 1);
        QTRY_COMPARE(f.registry->read(podcastShowsProvider(u"jazz"_s)).items.size(), 1);
        QTRY_COMPARE(f.registry->read(podcastShowsProvider(QString())).items.size(), 1);
    }

    // Short search texts ask nothing; a failure finds nothing rather than showing an error.
    void discoverNeedsThreeCharacters()
    {
        Fixture f;
        f.peer.route("GET", u"/api/podcasts/discover"_s, ScriptedReply::json(200, sq("[{'show_id':'d'}]")));
        // Held until the test ends, so the entry has a listener while its search text changes. The
        // callback does nothing; spelling out std::function gives the generic lambda its argument
        // types.
        Subscription keep = f.registry->subscribe(
            podcastDiscoverProvider,
            std::function<void(const AsyncState<QList<Podcast>> &, const AsyncState<QList<Podcast>> &)>(
                [](auto &, auto &) {}));
        QVERIFY(awaitTask(f.registry->future(podcastDiscoverProvider)).isEmpty());
        f.registry->set(podcastSearchProvider, u"ab"_s);
        QVERIFY(awaitTask(f.registry->future(podcastDiscoverProvider)).isEmpty());
        // Checked after both waits, so it covers the initial empty text as well as "ab".
        QCOMPARE(f.peer.requestCount(), 0);
        f.registry->set(podcastSearchProvider, u"abc"_s);
        QCOMPARE(awaitTask(f.registry->future(podcastDiscoverProvider)).size(), 1);
        QCOMPARE(f.peer.requestCount(), 1);
        QCOMPARE(f.peer.requests().at(0).rawQuery, QByteArray("q=abc&limit=25"));
        // The failing reply is put in place before the text changes, so "abcd" is the first search
        // to meet it.
        f.peer.route("GET", u"/api/podcasts/discover"_s, ScriptedReply::json(500, "{}"));
        f.registry->set(podcastSearchProvider, u"abcd"_s);
        QVERIFY(awaitTask(f.registry->future(podcastDiscoverProvider)).isEmpty());
        // An entry in its error state would also list nothing on screen; hasValue tells the two
        // apart and requires a real, empty result.
        QVERIFY(f.registry->read(podcastDiscoverProvider).hasValue());
    }

    // Without a category the cat parameter is left out; with one it is appended and
    // percent-encoded, so the space in "True Crime" travels as %20. Each change of the category
    // costs exactly one request.
    void trendingFollowsTheCategory()
    {
        Fixture f;
        f.peer.route("GET", u"/api/podcasts/trending"_s, ScriptedReply::json(200, sq("[{'show_id':'t'}]")));
        Subscription keep = f.registry->subscribe(
            podcastTrendingProvider,
            std::function<void(const AsyncState<QList<Podcast>> &, const AsyncState<QList<Podcast>> &)>(
                [](auto &, auto &) {}));
        QCOMPARE(awaitTask(f.registry->future(podcastTrendingProvider)).size(), 1);
        f.registry->set(trendingCategoryProvider, std::optional<QString>(u"True Crime"_s));
        QCOMPARE(awaitTask(f.registry->future(podcastTrendingProvider)).size(), 1);
        QCOMPARE(f.peer.requestCount(), 2);
        QCOMPARE(f.peer.requests().at(0).rawQuery, QByteArray("limit=10"));
        QCOMPARE(f.peer.requests().at(1).rawQuery, QByteArray("limit=10&cat=True%20Crime"));
        // Status 200, but an object where a list is expected: a reply that cannot be read as shows
        // has to end as an empty list, just like a failed request.
        f.peer.route("GET", u"/api/podcasts/trending"_s, ScriptedReply::json(200, "{}"));
        // Clearing the category makes the entry ask again, and that request is the one that meets
        // the unreadable reply.
        f.registry->set(trendingCategoryProvider, std::optional<QString>());
        QVERIFY(awaitTask(f.registry->future(podcastTrendingProvider)).isEmpty());
        QVERIFY(f.registry->read(podcastTrendingProvider).hasValue());
    }

    // Loads two categories, then makes the same request fail without a usable reply. The fallback
    // has to replace the earlier two, so a failed reload does not leave stale categories behind.
    void categoriesFallBackToNone()
    {
        Fixture f;
        f.peer.route("GET", u"/api/podcasts/categories"_s,
                     ScriptedReply::json(200, sq("[{'id':1,'name':'News'},{'id':2,'name':'Arts'}]")));
        RegistryWatcher watcher(*f.registry, nullptr);
        watcher.watch(podcastCategoriesProvider, [](const AsyncState<QList<PodcastCategory>> &) {});
        QCOMPARE(awaitTask(f.registry->future(podcastCategoriesProvider)).size(), 2);
        f.peer.route("GET", u"/api/podcasts/categories"_s, ScriptedReply::closing());
        f.registry->invalidate(podcastCategoriesProvider);
        QVERIFY(awaitTask(f.registry->future(podcastCategoriesProvider)).isEmpty());
        QVERIFY(f.registry->read(podcastCategoriesProvider).hasValue());
    }

    // Unlike the lists above, a preview that cannot be read is an error the screen shows.
    void previewKeepsItsError()
    {
        Fixture f;
        const QString url = u"https://f.example/rss"_s;
        f.peer.route("GET", u"/api/podcasts/preview"_s, ScriptedReply::json(422, sq("{'error':'not a feed'}")));
        RegistryWatcher watcher(*f.registry, nullptr);
        watcher.watch(podcastPreviewProvider(url), [](const AsyncState<PodcastPreview> &) {});
        // errorOf waits for the load to finish, so the state read on the next line is the final
        // one. The text comes from the status, not from the "not a feed" in the body.
        QCOMPARE(errorOf(f, url), u"HTTP 422"_s);
        QVERIFY(f.registry->read(podcastPreviewProvider(url)).hasError());
        f.peer.route("GET", u"/api/podcasts/preview"_s,
                     ScriptedReply::json(200, sq("{'show':{'title':'T'},'episodes':[{'episode_id':'e'}]}")));
        // Only the entry for this address is invalidated; the error must not stick once the
        // backend can read the feed.
        f.registry->invalidate(podcastPreviewProvider(url));
        const PodcastPreview preview = awaitTask(f.registry->future(podcastPreviewProvider(url)));
        QCOMPARE(preview.show.title, u"T"_s);
        QCOMPARE(preview.episodes.size(), 1);
        // The whole feed address has to come through as one parameter, with its colon and slashes
        // intact after decoding.
        QCOMPARE(f.peer.requests().at(0).queryValue(u"feed_url"_s), std::optional<QString>(url));
    }

    // The fallback would answer any path with one record. An empty map together with a count of
    // zero therefore proves that no request was sent, not that one failed.
    void progressIsEmptyWithoutAToken()
    {
        Fixture f;
        f.peer.setFallback(ScriptedReply::json(200, sq("[{'episode_id':'e1'}]")));
        QVERIFY(awaitTask(f.registry->future(episodeProgressProvider(u"s1"_s))).isEmpty());
        QCOMPARE(f.peer.requestCount(), 0);
    }

    // A later record of the same episode wins; a token change fetches the map again.
    void progressMapsEpisodes()
    {
        Fixture f;
        f.signIn();
        f.peer.route("GET", u"/api/podcasts/shows/s1/progress"_s,
                     ScriptedReply::json(200, sq("[{'episode_id':'e1','position_seconds':10},"
                                                 "{'episode_id':'e2','position_seconds':5,'completed':true},"
                                                 "{'episode_id':'e1','position_seconds':70,'duration_seconds':100}]")));
        RegistryWatcher watcher(*f.registry, nullptr);
        watcher.watch(episodeProgressProvider(u"s1"_s), [](const AsyncState<EpisodeProgressMap> &) {});
        // Three records carry two episode ids, so the map holds 2 entries. For e1 the last record
        // counts: position 70 of 100 gives the fraction 0.7.
        const EpisodeProgressMap map = awaitTask(f.registry->future(episodeProgressProvider(u"s1"_s)));
        QCOMPARE(map.size(), 2);
        QCOMPARE(map.value(u"e1"_s).positionSeconds, 70);
        QCOMPARE(map.value(u"e1"_s).fraction(), std::optional<double>(0.7));
        QVERIFY(map.value(u"e2"_s).completed);
        QCOMPARE(f.peer.requests().at(0).header("authorization"), std::optional<QByteArray>("Bearer access"));

        f.store()->setOidcTokens(u"renewed"_s, f.clock->now().addSecs(600));
        // Nothing here asks for the map again; the watched entry reacts to the token by itself, so
        // the newest request is polled until it carries the new one.
        QTRY_VERIFY(!f.peer.requests().isEmpty() &&
                    f.peer.requests().last().header("authorization") == std::optional<QByteArray>("Bearer renewed"));
        QTRY_VERIFY(f.registry->read(episodeProgressProvider(u"s1"_s)).hasValue());

        f.peer.route("GET", u"/api/podcasts/shows/s1/progress"_s, ScriptedReply::json(500, "{}"));
        f.registry->invalidate(episodeProgressProvider(u"s1"_s));
        // Failed progress stays an error, unlike the discover, trending and category entries,
        // which would report an empty list here.
        QTRY_VERIFY(f.registry->read(episodeProgressProvider(u"s1"_s)).hasError());
        QCOMPARE(f.registry->read(episodeProgressProvider(u"s1"_s)).errorMessage(), u"HTTP 500"_s);
    }

private:
    // Waits for the preview and returns the message of the AppError it throws. An empty string
    // means the load succeeded; exceptions of other types pass through and fail the test.
    static QString errorOf(Fixture &f, const QString &url)
    {
        try {
            awaitTask(f.registry->future(podcastPreviewProvider(url)));
        } catch (const AppError &error) {
            return error.message();
        }
        return {};
    }
};

// The class with Q_OBJECT is declared in this .cpp file, so the moc output has to be included
// after it in the same file.
QTEST_MAIN(TestPodcastProviders)
#include "tst_podcastproviders.moc"
