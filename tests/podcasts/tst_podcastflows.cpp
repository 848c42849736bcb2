// The two ways of adding podcasts from the podcasts screen, without the screen: what the user is told at each
// step, what reaches the backend, and what happens when the screen goes away meanwhile. The screen's dialog,
// file picker and notices are stand-ins that record what they were asked.
#include "app/shellfixture.h"
#include "providers/podcastaddflows.h"
#include "providers/podcastproviders.h"
#include "support/awaittask.h"

#include <QJsonDocument>
#include <QTest>

using namespace mirelune;
using namespace shelltest;
using namespace Qt::Literals::StringLiterals;

using OptText = std::optional<QString>;
using OptBytes = std::optional<QByteArray>;
// addColumn and QFETCH pass values through Qt's meta-type system, so the optionals used as columns
// are declared to it. An empty optional stands for a dialog that was cancelled, which the tables
// keep apart from a value that is present but empty.
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(OptBytes)

namespace {

// Gives a plain value the awaitable type the flow expects. A QCoro task starts at once, so this
// one has finished by the time it is returned. The value is taken by copy because a coroutine's
// reference parameter could outlive what it refers to.
template <class T> QCoro::Task<T> ready(T value)
{
    co_return value;
}

// A stand-in screen: every request of the flow is noted in `log`.
struct FakeScreen {
    std::unique_ptr<QObject> object = std::make_unique<QObject>();
    // Shared with the callbacks, so entries can still be noted after `object` has been destroyed.
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();

    // With the defaults both the question and the file picker answer as cancelled. Every set made
    // from one FakeScreen writes to the same log.
    PodcastFlowUi ui(OptText answer = {}, OptBytes file = {})
    {
        PodcastFlowUi ui;
        ui.screen = object.get();
        // A local copy lets the lambdas capture the list itself. Naming the member inside them
        // would capture `this` and tie the callbacks to the lifetime of the FakeScreen.
        auto l = log;
        ui.showMessage = [l](const QString &text) { l->append(u"show:"_s + text); };
        ui.hideMessage = [l]() { l->append(u"hide"_s); };
        ui.askFeedUrl = [l, answer]() {
            l->append(u"ask"_s);
            return ready(answer);
        };
        ui.pickOpmlFile = [l, file]() {
            l->append(u"pick"_s);
            return ready(file);
        };
        // Notes the id, so "open:new" shows that the podcast opened is the one named in the
        // backend's reply.
        ui.openPodcast = [l](const Podcast &show) { l->append(u"open:"_s + show.showId); };
        return ui;
    }
};

// Flattens the recorded requests to "METHOD path" lines, so that a whole exchange, order included,
// can be compared as one list.
QStringList requestLines(const ScriptedHttpPeer &peer)
{
    QStringList lines;
    for (const RecordedRequest &r : peer.requests())
        lines << QString::fromLatin1(r.method) + u' ' + r.path;
    return lines;
}

} // namespace

// Each test builds its own Fixture, sets the replies on its scripted peer, runs one flow to its
// end with awaitTask and then compares the screen's log and the peer's requests. A slot with a
// matching _data slot runs once per row, so no row sees the sign-in or the requests of another.
class TestPodcastFlows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void httpUrls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << u"https://feeds.example/rss"_s << true;
        // The scheme is compared without regard to case.
        QTest::newRow("upper-case scheme") << u"HTTPS://feeds.example/rss"_s << true;
        QTest::newRow("mixed-case http") << u"Http://feeds.example"_s << true;
        QTest::newRow("no scheme") << u"feeds.example/rss"_s << false;
        QTest::newRow("ftp") << u"ftp://feeds.example/rss"_s << false;
        QTest::newRow("feed scheme") << u"feed://feeds.example/rss"_s << false;
        // Here the scheme is right but "//" is missing, so a check of the scheme alone would let
        // this through.
        QTest::newRow("scheme without slashes") << u"https:feeds.example"_s << false;
    }
    void httpUrls()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(podcastflows::isHttpUrl(text), accepted);
    }

    void importedMessage_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("added and failed") << sq("{'added':12,'failed':2}") << u"Imported 12 podcast(s), 2 failed"_s;
        QTest::newRow("nothing added") << sq("{'added':0}") << u"Imported 0 podcast(s)"_s;
        QTest::newRow("none failed") << sq("{'added':3,'failed':0}") << u"Imported 3 podcast(s)"_s;
        // A number written as text does not count, and 'added' is absent, so both counts are 0 and
        // the part about failures is left out.
        QTest::newRow("failed as text") << sq("{'failed':'2'}") << u"Imported 0 podcast(s)"_s;
        // A fraction is not cut to 2 here but counts as no failures, unlike the episode count of a
        // podcast record, which is cut.
        QTest::newRow("failed as fraction") << sq("{'added':1,'failed':2.5}") << u"Imported 1 podcast(s)"_s;
        // The counts are read independently: null becomes 0 and the failure is still reported.
        QTest::newRow("added null") << sq("{'added':null,'failed':1}") << u"Imported 0 podcast(s), 1 failed"_s;
        QTest::newRow("empty reply") << QByteArray("{}") << u"Imported 0 podcast(s)"_s;
    }
    void importedMessage()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        QCOMPARE(podcastflows::importedMessage(QJsonDocument::fromJson(reply).object()), message);
    }

    void addByUrl_data()
    {
        // An empty `body` marks a row in which nothing may be sent. In those rows `status` is
        // never used.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<OptText>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QByteArray>("body");
        const QString adding = u"show:Adding podcast…"_s;
        // There is no "ask" in this log: the sign-in is checked before the user is asked to type
        // anything.
        QTest::newRow("signed out") << false << OptText(u"https://f.example/rss"_s) << 201
                                    << QStringList{u"show:Sign in to add podcasts"_s} << QByteArray();
        QTest::newRow("cancelled") << true << OptText() << 201 << QStringList{u"ask"_s} << QByteArray();
        // Text that is blank once trimmed is treated like cancelling, so no complaint about the
        // URL follows.
        QTest::newRow("only spaces") << true << OptText(u"   "_s) << 201 << QStringList{u"ask"_s} << QByteArray();
        QTest::newRow("no scheme") << true << OptText(u"feeds.example/rss"_s) << 201
                                   << QStringList{u"ask"_s, u"show:Enter a valid http(s) URL"_s} << QByteArray();
        QTest::newRow("ftp") << true << OptText(u"ftp://feeds.example/rss"_s) << 201
                             << QStringList{u"ask"_s, u"show:Enter a valid http(s) URL"_s} << QByteArray();
        // The surrounding spaces and the line break are removed, but the address is sent with its
        // own upper and lower case, both in the scheme and in the host.
        QTest::newRow("spaces and upper case") << true << OptText(u"  HTTPS://Feeds.example/rss \n"_s) << 201
                                               << QStringList{u"ask"_s, adding, u"hide"_s, u"open:new"_s}
                                               << sq("{'feed_url':'HTTPS://Feeds.example/rss','source':'user'}");
        // The progress notice is hidden before the failure is shown, and nothing is opened.
        QTest::newRow("refused") << true << OptText(u"http://f.example/x"_s) << 422
                                 << QStringList{u"ask"_s, adding, u"hide"_s, u"show:Could not add that feed"_s}
                                 << sq("{'feed_url':'http://f.example/x','source':'user'}");
    }
    void addByUrl()
    {
        QFETCH(bool, signedIn);
        QFETCH(OptText, answer);
        QFETCH(int, status);
        QFETCH(QStringList, log);
        QFETCH(QByteArray, body);
        Fixture f;
        if (signedIn)
            f.signIn();
        // Both routes are set for every row, including those that must send nothing; the check on
        // the request list is what catches a stray call.
        f.peer.route("POST", u"/api/podcasts/feeds"_s, ScriptedReply::json(status, sq("{'show_id':'new'}")));
        f.peer.route("GET", u"/api/podcasts/subscriptions"_s, ScriptedReply::json(200, sq("[{'show_id':'new'}]")));
        FakeScreen screen;
        awaitTask(podcastflows::addByUrl(f.registry.get(), screen.ui(answer)));
        QCOMPARE(*screen.log, log);
        // Read straight after the flow ends, with no further waiting, so the reload of the
        // subscriptions must be part of what the flow awaits.
        const QStringList requests = requestLines(f.peer);
        // Rows without a body have to stop here, because first() must not be called on an empty
        // list.
        if (body.isEmpty()) {
            QVERIFY(requests.isEmpty());
            return;
        }
        QCOMPARE(requests.first(), u"POST /api/podcasts/feeds"_s);
        QCOMPARE(f.peer.requests().first().body, body);
        if (status < 300) {
            // The list of subscriptions follows the new one.
            QCOMPARE(requests, (QStringList{u"POST /api/podcasts/feeds"_s, u"GET /api/podcasts/subscriptions"_s}));
            QVERIFY(f.registry->owner(subscriptionsProvider)->isSubscribed(u"new"_s));
        } else {
            // A refused feed changes nothing, so the subscriptions are not fetched again.
            QCOMPARE(requests.size(), 1);
        }
    }

    // Signed in means a token that has not expired: on the registry's clock, an hour later it has.
    void anExpiredSignInCannotAdd()
    {
        Fixture f;
        f.signIn();
        // One second more than the hour. It comes after signIn, so the token was valid when it was
        // issued and has run out only by the clock.
        f.clock->advance(std::chrono::seconds(3601));
        FakeScreen screen;
        awaitTask(podcastflows::addByUrl(f.registry.get(), screen.ui(u"https://f.example/rss"_s)));
        // The full comparison also shows that the question was never asked.
        QCOMPARE(*screen.log, QStringList{u"show:Sign in to add podcasts"_s});
        // The second flow adds to the same log, which is why only its last entry is compared.
        awaitTask(podcastflows::importOpml(f.registry.get(), screen.ui({}, QByteArray("<opml/>"))));
        QCOMPARE(screen.log->last(), u"show:Sign in to import podcasts"_s);
        QCOMPARE(f.peer.requestCount(), 0);
    }

    // An added feed reloads every catalogue list that is open, so the new show appears there.
    void anAddedFeedReloadsTheCatalogue()
    {
        Fixture f;
        f.signIn();
        f.peer.route("GET", u"/api/podcasts/shows"_s, ScriptedReply::json(200, "[]"));
        f.peer.route("POST", u"/api/podcasts/feeds"_s, ScriptedReply::json(201, sq("{'show_id':'new'}")));
        f.peer.route("GET", u"/api/podcasts/subscriptions"_s, ScriptedReply::json(200, "[]"));
        // Declared after the fixture and so destroyed before it, which keeps the registry alive
        // for as long as the watcher uses it. The callback is empty because only the fact of
        // watching matters: it keeps the list open.
        RegistryWatcher watcher(*f.registry, nullptr);
        watcher.watch(podcastShowsProvider(QString()), [](const PagedState<Podcast> &) {});
        // The first load has to reach the peer before the feed is added. Otherwise the two
        // requests for the shows could not be told apart as load and reload.
        QVERIFY(f.peer.waitForRequests(1));
        FakeScreen screen;
        awaitTask(podcastflows::addByUrl(f.registry.get(), screen.ui(u"https://f.example/rss"_s)));
        // Four requests: the first load, the POST, the subscriptions and the reload of the shows.
        // The last may arrive after the flow itself has ended, hence the wait.
        QVERIFY(f.peer.waitForRequests(4));
        QCOMPARE(requestLines(f.peer),
                 (QStringList{u"GET /api/podcasts/shows"_s, u"POST /api/podcasts/feeds"_s,
                              u"GET /api/podcasts/subscriptions"_s, u"GET /api/podcasts/shows"_s}));
        // The reload has only been requested at this point; this waits until the list has finished
        // loading.
        QTRY_VERIFY(!f.registry->read(podcastShowsProvider(QString())).isLoading);
    }

    // Once the screen has gone, the flow opens nothing and leaves its notice alone; a failure is still told.
    void theScreenGoesWhileAdding_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("log");
        // Neither "hide" nor "open:" follows, although the feed was added.
        QTest::newRow("added") << 201 << QStringList{u"ask"_s, u"show:Adding podcast…"_s};
        QTest::newRow("refused") << 500
                                 << QStringList{u"ask"_s, u"show:Adding podcast…"_s, u"hide"_s,
                                                u"show:Could not add that feed"_s};
    }
    void theScreenGoesWhileAdding()
    {
        QFETCH(int, status);
        QFETCH(QStringList, log);
        Fixture f;
        f.signIn();
        FakeScreen screen;
        QObject *object = screen.object.get();
        // Destroys the screen when the request arrives, so after the progress notice was shown and
        // before the flow sees the reply. The lambda holds `screen` by reference, which must
        // therefore outlive the awaited flow.
        f.peer.route("POST", u"/api/podcasts/feeds"_s, [&screen, status](const RecordedRequest &) {
            screen.object.reset();
            return ScriptedReply::json(status, sq("{'show_id':'new'}"));
        });
        f.peer.route("GET", u"/api/podcasts/subscriptions"_s, ScriptedReply::json(200, "[]"));
        PodcastFlowUi ui = screen.ui(u"https://f.example/rss"_s);
        // Confirms that the flow starts with a living screen, so the log shows the effect of
        // losing it on the way.
        QCOMPARE(ui.screen.data(), object);
        awaitTask(podcastflows::addByUrl(f.registry.get(), std::move(ui)));
        QCOMPARE(*screen.log, log);
    }

    void importOpml_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<OptBytes>("file");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("log");
        const QString importing = u"show:Importing… this can take a minute"_s;
        QTest::newRow("signed out") << false << OptBytes("<opml/>") << 200 << QByteArray()
                                    << QStringList{u"show:Sign in to import podcasts"_s};
        QTest::newRow("cancelled") << true << OptBytes() << 200 << QByteArray() << QStringList{u"pick"_s};
        // An empty file ends the flow as quietly as a cancelled picker does.
        QTest::newRow("empty file") << true << OptBytes(QByteArray()) << 200 << QByteArray() << QStringList{u"pick"_s};
        QTest::newRow("imported") << true << OptBytes("<opml/>") << 200 << sq("{'added':12,'failed':2}")
                                  << QStringList{u"pick"_s, importing, u"hide"_s,
                                                 u"show:Imported 12 podcast(s), 2 failed"_s};
        // Missing counts read as 0, and the import still counts as a success.
        QTest::newRow("counts missing") << true << OptBytes("<opml/>") << 200 << QByteArray("{}")
                                        << QStringList{u"pick"_s, importing, u"hide"_s,
                                                       u"show:Imported 0 podcast(s)"_s};
        QTest::newRow("refused") << true << OptBytes("<opml/>") << 400 << sq("{'error':'not OPML'}")
                                 << QStringList{u"pick"_s, importing, u"hide"_s, u"show:Import failed"_s};
        // A success status is not enough: a reply that is valid JSON but not an object is reported
        // as a failure.
        QTest::newRow("reply not an object") << true << OptBytes("<opml/>") << 200 << QByteArray("[]")
                                             << QStringList{u"pick"_s, importing, u"hide"_s, u"show:Import failed"_s};
    }
    void importOpml()
    {
        QFETCH(bool, signedIn);
        QFETCH(OptBytes, file);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, log);
        Fixture f;
        if (signedIn)
            f.signIn();
        f.peer.route("POST", u"/api/podcasts/import-opml"_s, ScriptedReply::json(status, reply));
        f.peer.route("GET", u"/api/podcasts/subscriptions"_s, ScriptedReply::json(200, "[]"));
        FakeScreen screen;
        awaitTask(podcastflows::importOpml(f.registry.get(), screen.ui({}, file)));
        QCOMPARE(*screen.log, log);
        // Derived from the expected log: rows that stop early have one entry, rows that reach the
        // backend have four (pick, notice, hide, result).
        const bool sent = log.size() > 2;
        // Compared as more than zero rather than as an exact number, so a following fetch of the
        // subscriptions does not matter here.
        QCOMPARE(f.peer.requestCount() > 0, sent);
        // The file travels as a string inside a JSON object, not as the raw request body.
        if (sent)
            QCOMPARE(f.peer.requests().first().body, sq("{'opml':'<opml/>'}"));
    }

    // A file that is not valid UTF-8 is still sent, with the bad bytes replaced.
    void malformedUtf8IsReplaced()
    {
        Fixture f;
        f.signIn();
        f.peer.route("POST", u"/api/podcasts/import-opml"_s, ScriptedReply::json(200, sq("{'added':1}")));
        f.peer.route("GET", u"/api/podcasts/subscriptions"_s, ScriptedReply::json(200, "[]"));
        FakeScreen screen;
        // The bytes c3 a9 are a valid é, while ff can never occur in UTF-8, so the file mixes good
        // and bad text.
        awaitTask(
            podcastflows::importOpml(f.registry.get(), screen.ui({}, QByteArray("<opml>caf\xc3\xa9 \xff</opml>"))));
        QCOMPARE(screen.log->last(), u"show:Imported 1 podcast(s)"_s);
        const QJsonObject body = QJsonDocument::fromJson(f.peer.requests().first().body).object();
        // Only the bad byte becomes U+FFFD. The é survives, which shows that the file is decoded
        // as UTF-8 and not byte by byte.
        QCOMPARE(body.value(u"opml").toString(), QString::fromUtf16(u"<opml>café \uFFFD</opml>"));
    }
};

QTEST_MAIN(TestPodcastFlows)
#include "tst_podcastflows.moc"
