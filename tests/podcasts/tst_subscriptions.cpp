// SubscriptionsNotifier against the scripted backend: one list request at a time, reloads after every change,
// what happens without a token, and how failures of the list and of the changes come out.
#include "app/shellfixture.h"
#include "providers/podcastproviders.h"
#include "support/awaittask.h"

#include <QJsonDocument>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace Qt::Literals::StringLiterals;

namespace {

// The path serves two requests: GET reads the list and POST subscribes to a show. Routes are
// therefore told apart by method as well as path, and unsubscribing appends the show's id to it.
const QString kList = u"/api/podcasts/subscriptions"_s;

// Turns a thrown AppError into its message and gives an empty string when the call ends normally,
// so a comparison with QString() asserts that nothing was raised. An exception of another type is
// not caught here and fails the test by itself.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

// Keeps the order of the shows, so a comparison of two results checks their order too.
QStringList showIds(const QList<Podcast> &shows)
{
    QStringList ids;
    for (const Podcast &show : shows)
        ids << show.showId;
    return ids;
}

// Gives one line per request in the order the peer lists them, such as "GET
// /api/podcasts/subscriptions", so one comparison covers the method, the path, the order and the
// number of requests.
QStringList requestLines(const ScriptedHttpPeer &peer)
{
    QStringList lines;
    for (const RecordedRequest &r : peer.requests())
        lines << QString::fromLatin1(r.method) + u' ' + r.path;
    return lines;
}

// Awaits a task and drops its result, so that addFeed and importOpml, which yield values, fit the
// plain QCoro::Task<> that change returns. An exception still passes through the co_await, which
// the error tests rely on.
template <class T> QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Runs a change by name with fixed arguments.
QCoro::Task<> change(const std::shared_ptr<SubscriptionsNotifier> &notifier, const QString &name)
{
    // No co_await is used in this function, so it is not a coroutine itself: it picks a branch,
    // starts the change and hands its task back. The name is needed only until it returns.
    if (name == u"subscribe")
        return notifier->subscribe(u"s2"_s);
    if (name == u"unsubscribe")
        return notifier->unsubscribe(u"s1"_s);
    if (name == u"addFeed")
        return discard(notifier->addFeed(u"https://f.example/rss"_s));
    // This is the branch for every name not matched above, so a misspelt name in a data row would
    // run importOpml.
    return discard(notifier->importOpml(u"<opml/>"_s));
}

} // namespace

// Each test function builds its own Fixture, once per data row where there are rows, so tokens,
// routes, recorded requests and the notifier's state do not carry over from one test to the next.
class TestSubscriptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsEmptyAndNotLoading()
    {
        Fixture f;
        const auto notifier = f.registry->owner(subscriptionsProvider);
        // Before the first load the state is a value holding an empty list, not a loading state,
        // so requireValue can be called at once.
        QVERIFY(notifier->state().hasValue());
        QVERIFY(notifier->state().requireValue().isEmpty());
        QVERIFY(!notifier->isSubscribed(QString()));
    }

    // Two loads at once make one request, and both callers get the list.
    void loadIsSingleFlight()
    {
        Fixture f;
        f.signIn();
        // The delay holds the first request open long enough for the second load to start while it
        // is still running.
        f.peer.route("GET", kList,
                     ScriptedReply::json(200, sq("[{'show_id':'s1'},{'show_id':'s2'}]"))
                         .withDelay(std::chrono::milliseconds(50)));
        const auto notifier = f.registry->owner(subscriptionsProvider);
        QCoro::Task<std::optional<QList<Podcast>>> first = notifier->load();
        // A QCoro task starts running when it is called, so the state is already loading here
        // although nothing has been awaited yet.
        QVERIFY(notifier->state().isLoading());
        QCoro::Task<std::optional<QList<Podcast>>> second = notifier->load();
        // Both loads have to be started before either is awaited. Awaiting the first one earlier
        // would let it finish, and the second would then be a load of its own with a second
        // request.
        const auto a = awaitTask(std::move(first));
        const auto b = awaitTask(std::move(second));
        QCOMPARE(f.peer.requestCount(), 1);
        QVERIFY(a && b);
        QCOMPARE(showIds(*a), (QStringList{u"s1"_s, u"s2"_s}));
        QCOMPARE(showIds(*b), showIds(*a));
        QCOMPARE(showIds(notifier->state().requireValue()), showIds(*a));
        QCOMPARE(f.peer.requests().at(0).header("authorization"), std::optional<QByteArray>("Bearer access"));

        // Once it has ended, the next load asks again.
        awaitTask(notifier->load());
        QCOMPARE(f.peer.requestCount(), 2);
    }

    // Without a token the list is emptied, even one shown before, and nothing is asked.
    void loadWithoutATokenEmptiesTheList()
    {
        Fixture f;
        f.signIn();
        f.peer.route("GET", kList, ScriptedReply::json(200, sq("[{'show_id':'s1'}]")));
        const auto notifier = f.registry->owner(subscriptionsProvider);
        awaitTask(notifier->load());
        QVERIFY(notifier->isSubscribed(u"s1"_s));
        // The token goes only after s1 has been loaded and seen, so the checks below show a list
        // being emptied and not one that was empty from the start.
        f.store()->clearOidcTokens();
        const auto shows = awaitTask(notifier->load());
        // Being signed out yields an empty list, while a failed load yields no list at all.
        // Callers can tell the two apart by whether the optional holds a value.
        QVERIFY(shows && shows->isEmpty());
        QVERIFY(notifier->state().hasValue());
        QVERIFY(notifier->state().requireValue().isEmpty());
        QVERIFY(!notifier->isSubscribed(u"s1"_s));
        QCOMPARE(f.peer.requestCount(), 1);
    }

    // Only a loaded list answers "subscribed": not while a reload runs, not after one failed.
    void isSubscribedNeedsALoadedList()
    {
        Fixture f;
        f.signIn();
        const auto notifier = f.registry->owner(subscriptionsProvider);
        f.peer.route("GET", kList, ScriptedReply::json(200, sq("[{'show_id':'s1'}]")));
        awaitTask(notifier->load());
        QVERIFY(notifier->isSubscribed(u"s1"_s));
        QVERIFY(!notifier->isSubscribed(u"s2"_s));

        // The same method and path are routed again to change the reply for the following loads;
        // this time the delay leaves room to look at the state during the reload.
        f.peer.route("GET", kList,
                     ScriptedReply::json(200, sq("[{'show_id':'s1'}]")).withDelay(std::chrono::milliseconds(50)));
        QCoro::Task<std::optional<QList<Podcast>>> reloading = notifier->load();
        QVERIFY(!notifier->isSubscribed(u"s1"_s));
        awaitTask(std::move(reloading));
        QVERIFY(notifier->isSubscribed(u"s1"_s));

        // A failed load is the error state, yields none and is not raised.
        f.peer.route("GET", kList, ScriptedReply::json(503, sq("{'error':'down'}")));
        // Starts out holding a list, so that the check for an empty optional can only pass if load
        // really returned one.
        std::optional<QList<Podcast>> failed = QList<Podcast>();
        QCOMPARE(errorOf([&] { failed = awaitTask(notifier->load()); }), QString());
        QVERIFY(!failed);
        QVERIFY(notifier->state().hasError());
        // The message comes from the status code, not from the "down" in the reply's body.
        QCOMPARE(notifier->state().errorMessage(), u"HTTP 503"_s);
        QVERIFY(!notifier->isSubscribed(u"s1"_s));

        // A reply of the wrong shape is a failure like any other.
        f.peer.route("GET", kList, ScriptedReply::json(200, sq("{'shows':[]}")));
        QVERIFY(!awaitTask(notifier->load()));
        QVERIFY(notifier->state().hasError());
        // Four loads make four requests: the first, the delayed reload, the 503 and the wrong
        // shape. A failed load is thus not tried again by itself.
        QCOMPARE(f.peer.requestCount(), 4);
    }

    // Every change is sent, then the list is loaded again; the reload is what the state shows.
    void changesReload_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("subscribe") << u"subscribe"_s << QByteArray("POST") << kList << sq("{'show_id':'s2'}")
                                   << QByteArray();
        QTest::newRow("unsubscribe") << u"unsubscribe"_s << QByteArray("DELETE") << kList + u"/s1"_s << QByteArray()
                                     << QByteArray();
        // The change passes only the feed's address, so the source "user" in the expected body is
        // what addFeed fills in when none is given.
        QTest::newRow("addFeed") << u"addFeed"_s << QByteArray("POST") << u"/api/podcasts/feeds"_s
                                 << sq("{'feed_url':'https://f.example/rss','source':'user'}")
                                 << sq("{'show_id':'s2','title':'New'}");
        QTest::newRow("importOpml") << u"importOpml"_s << QByteArray("POST") << u"/api/podcasts/import-opml"_s
                                    << sq("{'opml':'<opml/>'}") << sq("{'added':1}");
    }
    void changesReload()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, reply);
        Fixture f;
        f.signIn();
        const auto notifier = f.registry->owner(subscriptionsProvider);
        // An empty reply column stands for a 204 without a body, as for subscribe and unsubscribe;
        // the other two changes get a 201 with JSON to read.
        f.peer.route(method, path, reply.isEmpty() ? ScriptedReply::empty(204) : ScriptedReply::json(201, reply));
        // The list holds s2 whichever change runs. For unsubscribe, which only names s1, s2 can
        // have come from nothing but the reload.
        f.peer.route("GET", kList, ScriptedReply::json(200, sq("[{'show_id':'s2'}]")));
        awaitTask(change(notifier, name));
        // Nothing is loaded before the change, so the change has to be the first request and the
        // reload the second, with no third.
        QCOMPARE(requestLines(f.peer), (QStringList{QString::fromLatin1(method) + u' ' + path, u"GET "_s + kList}));
        QCOMPARE(f.peer.requests().at(0).body, body);
        QCOMPARE(f.peer.requests().at(0).header("authorization"), std::optional<QByteArray>("Bearer access"));
        QVERIFY(notifier->isSubscribed(u"s2"_s));
    }

    void addFeedAndImportYieldTheReplies()
    {
        Fixture f;
        f.signIn();
        const auto notifier = f.registry->owner(subscriptionsProvider);
        f.peer.route("POST", u"/api/podcasts/feeds"_s, ScriptedReply::json(201, sq("{'show_id':'n','title':'New'}")));
        f.peer.route("POST", u"/api/podcasts/import-opml"_s,
                     ScriptedReply::json(200, sq("{'added':3,'failed':1,'extra':true}")));
        // Both changes reload the list when they succeed, so this route must exist although the
        // test looks only at what they yield.
        f.peer.route("GET", kList, ScriptedReply::json(200, "[]"));
        const Podcast added = awaitTask(notifier->addFeed(u"https://f.example/rss"_s, u"index"_s));
        QCOMPARE(added.showId, u"n"_s);
        QCOMPARE(added.title, u"New"_s);
        QCOMPARE(f.peer.requests().at(0).body, sq("{'feed_url':'https://f.example/rss','source':'index'}"));
        const QJsonObject reply = awaitTask(notifier->importOpml(u"<opml/>"_s));
        // The reply is handed on whole: the unknown key "extra" is still there, while addFeed
        // reads its reply into a Podcast.
        QCOMPARE(reply, QJsonDocument::fromJson(sq("{'added':3,'failed':1,'extra':true}")).object());
    }

    // A refused change reaches the caller; the list stays as it was and is not reloaded.
    void failedChangesSkipTheReload_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("subscribe") << u"subscribe"_s << QByteArray("POST") << kList;
        QTest::newRow("unsubscribe") << u"unsubscribe"_s << QByteArray("DELETE") << kList + u"/s1"_s;
        QTest::newRow("addFeed") << u"addFeed"_s << QByteArray("POST") << u"/api/podcasts/feeds"_s;
        QTest::newRow("importOpml") << u"importOpml"_s << QByteArray("POST") << u"/api/podcasts/import-opml"_s;
    }
    void failedChangesSkipTheReload()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        Fixture f;
        f.signIn();
        const auto notifier = f.registry->owner(subscriptionsProvider);
        f.peer.route("GET", kList, ScriptedReply::json(200, sq("[{'show_id':'s1'}]")));
        awaitTask(notifier->load());
        // Forgets the request of the load above, so that the count below covers the change alone:
        // 1 for the refused change, and 2 if a reload had followed.
        f.peer.clearRequests();
        f.peer.route(method, path, ScriptedReply::json(500, sq("{'error':'no'}")));
        QCOMPARE(errorOf([&] { awaitTask(change(notifier, name)); }), u"HTTP 500"_s);
        QCOMPARE(f.peer.requestCount(), 1);
        // Even the refused unsubscribe of s1 leaves s1 in the list, so an entry is not taken out
        // ahead of the backend's answer.
        QVERIFY(notifier->isSubscribed(u"s1"_s));
    }

    // Signed out, the quiet changes do nothing and the ones that yield something say why they cannot.
    void signedOut_data()
    {
        // An empty message column means that the change has to end without raising anything.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("subscribe") << u"subscribe"_s << QString();
        QTest::newRow("unsubscribe") << u"unsubscribe"_s << QString();
        QTest::newRow("addFeed") << u"addFeed"_s << u"not signed in"_s;
        QTest::newRow("importOpml") << u"importOpml"_s << u"not signed in"_s;
    }
    void signedOut()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        Fixture f;
        // Any request would be answered with success, so one sent without a token would not show
        // up as an error. The count of 0 is what proves that none was sent.
        f.peer.setFallback(ScriptedReply::json(200, "{}"));
        const auto notifier = f.registry->owner(subscriptionsProvider);
        QCOMPARE(errorOf([&] { awaitTask(change(notifier, name)); }), message);
        QCOMPARE(f.peer.requestCount(), 0);
        QVERIFY(notifier->state().hasValue());
    }

    // A change made while a load runs joins that load for its reload instead of asking a second time.
    void aChangeJoinsARunningLoad()
    {
        Fixture f;
        f.signIn();
        const auto notifier = f.registry->owner(subscriptionsProvider);
        // The GET is held for a second while the POST is answered at once, so the change reaches
        // its reload while the first load is still running.
        f.peer.route("GET", kList, ScriptedReply::json(200, "[]").withDelay(std::chrono::seconds(1)));
        f.peer.route("POST", kList, ScriptedReply::empty(201));
        QCoro::Task<std::optional<QList<Podcast>>> loading = notifier->load();
        QCoro::Task<> subscribing = notifier->subscribe(u"s9"_s);
        awaitTask(std::move(subscribing));
        awaitTask(std::move(loading));
        // There are two requests and not three: subscribe waits for the GET already under way in
        // place of a new one after its POST.
        QCOMPARE(requestLines(f.peer), (QStringList{u"GET "_s + kList, u"POST "_s + kList}));
        // The joined list was asked for before the change: the next load corrects it.
        QVERIFY(!notifier->isSubscribed(u"s9"_s));
    }

    // A load that ends after the registry has gone publishes nothing.
    void aLoadOutlivingTheRegistryPublishesNothing()
    {
        Fixture f;
        f.signIn();
        f.peer.route("GET", kList,
                     ScriptedReply::json(200, sq("[{'show_id':'s1'}]")).withDelay(std::chrono::seconds(5)));
        const auto notifier = f.registry->owner(subscriptionsProvider);
        QCoro::Task<std::optional<QList<Podcast>>> loading = notifier->load();
        // The request has to have reached the peer before the registry goes, or the test would not
        // cover a load caught halfway.
        QVERIFY(f.peer.waitForRequests(1));
        // The test's own pointer keeps the notifier alive past this, so its state can still be
        // examined, though it no longer counts as mounted.
        f.registry.reset();
        QVERIFY(!notifier->mounted());
        QVERIFY(!awaitTask(std::move(loading)));
        // The loading state set when the load began is still there, because neither the list nor
        // an error was written after the registry had gone.
        QVERIFY(notifier->state().isLoading());
    }

    // The entry lives for the run: it keeps its list when nothing watches it.
    void theEntryOutlivesItsWatchers()
    {
        Fixture f;
        f.signIn();
        f.peer.route("GET", kList, ScriptedReply::json(200, sq("[{'show_id':'s1'}]")));
        {
            // The inner block ends the watcher's life before the checks, so from then on nothing
            // watches the entry.
            RegistryWatcher watcher(*f.registry, nullptr);
            watcher.watch(subscriptionsProvider, [](const AsyncState<QList<Podcast>> &) {});
            awaitTask(f.registry->owner(subscriptionsProvider)->load());
        }
        // Gives a disposal that was put off to the event loop the chance to run before the entry
        // is looked at.
        QCoreApplication::processEvents();
        QVERIFY(f.registry->read(subscriptionsProvider).hasValue());
        // This is the check that counts: an entry created anew would also have a value, an empty
        // list, but it would not know s1.
        QVERIFY(f.registry->owner(subscriptionsProvider)->isSubscribed(u"s1"_s));
    }
};

QTEST_MAIN(TestSubscriptions)
#include "tst_subscriptions.moc"
