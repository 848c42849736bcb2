/*
 * Exercises the remote config notifier from start to restart: loading the cache, fetching,
 * applying, storing, and informing the entries derived from it. Fixture builds a ServiceRegistry
 * whose clock, preferences, config API and app version are replaced. A test first seeds the cache
 * or the peer's reply, then awaits init(), refresh() or refreshIfStale() on the owner, and finally
 * compares the state, the stored values and the number of requests. Expected log lines are
 * registered before the call that causes them, since QTest fails a test when such a line does not
 * arrive.
 */
#include "core/clock.h"
#include "core/clockprovider.h"
#include "net/httpclientplain.h"
#include "platform/memorypreferences.h"
#include "platform/preferencesstoreprovider.h"
#include "providers/remoteconfigproviders.h"
#include "services/configapi.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"
#include "theme/neutokensprovider.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

QByteArray sq(const char *json)
{
    return QByteArray(json).replace('\'', '"');
}

// A registry wired to a loopback peer, a manual clock and in-memory preferences.
struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
    ScriptedHttpPeer peer;
    // Declared last and so destroyed first, while the peer, the preferences and the clock that its
    // services use still exist.
    std::unique_ptr<ServiceRegistry> registry;

    explicit Fixture(std::function<QCoro::Task<QString>(std::shared_ptr<ManualClock>)> version = {})
    {
        start(std::move(version));
    }

    // Called again, this acts as an app restart: a new registry starts without state, but finds
    // the same clock, preferences and peer.
    void start(std::function<QCoro::Task<QString>(std::shared_ptr<ManualClock>)> version = {})
    {
        // Ends the old registry before the new one is built, so the two never share the
        // preferences at the same time.
        registry.reset();
        // Local copies, so that the lambdas below capture values and do not depend on this
        // Fixture.
        auto c = clock;
        auto p = prefs;
        QString base = peer.baseUrl();
        std::vector<Override> overrides{
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(c)),
            overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(p)),
            overrideWith(
                configApiProvider,
                [base, c](Ref &) { return std::make_shared<ConfigApi>(base, std::make_shared<PlainHttpClient>(c)); }),
        };
        if (version) {
            overrides.push_back(overrideWith(appVersionProvider, [version, c](Ref) { return version(c); }));
        } else {
            overrides.push_back(
                overrideWith(appVersionProvider, [](Ref) -> QCoro::Task<QString> { co_return u"1.0.0"_qs; }));
        }
        registry = std::make_unique<ServiceRegistry>(std::move(overrides));
    }

    std::shared_ptr<RemoteConfigNotifier> owner() { return registry->owner(remoteConfigProvider); }
    RemoteConfig state() { return registry->read(remoteConfigProvider); }

    // Seeds what an earlier run would have left behind. The fetch time is in milliseconds, so an
    // age of 60 is stored as now - 60,000; without an age no time is written.
    void cache(const QByteArray &json, std::optional<qint64> ageSeconds)
    {
        prefs->setValue(u"remote_config.json"_s, QString::fromUtf8(json));
        if (ageSeconds)
            prefs->setValue(u"remote_config.fetched_at"_s, clock->nowMs() - *ageSeconds * 1000);
        // persistedValue() is read after seeding by the failed-fetch test, so the values must be
        // synced and not merely set.
        prefs->sync();
    }
    void serve(const QByteArray &json) { peer.route("GET", u"/api/config"_qs, ScriptedReply::json(200, json)); }
};

// Podcasts is off, unlike the default, so a test can tell that the cache was applied. The ttl of
// 120 s is what the ages of 60 and 120 below are measured against.
const QByteArray kCached = sq("{'schemaVersion':1,'flags':{'podcasts':false},'ttlSeconds':120,'version':{}}");

} // namespace

class TestRemoteConfigNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartFetchesAppliesAndCaches()
    {
        Fixture f;
        f.serve(sq("{'schemaVersion':1,'flags':{'podcasts':false,'alarms':true},'ttlSeconds':120,"
                   "'copy':{'about.tagline':'Hi'},'version':{'minimum':'1.0','recommended':'1.4'},"
                   "'theme':{'tokens':{'accent':'#2196F3'}},'nav':{'homeTabs':['browse']}}"));
        // The line shows the decoded config, not the reply: alarms is on and so not listed under
        // off, and the six-digit accent appears with its alpha as #FF2196F3.
        QTest::ignoreMessage(QtInfoMsg,
                             "[remote-config] applied: off=[podcasts] min=1.0 rec=1.4 copy=[about.tagline] "
                             "theme={\"tokens\":{\"accent\":\"#FF2196F3\"}} nav={\"homeTabs\":[\"browse\"]}");
        awaitTask(f.owner()->init());

        QCOMPARE(f.peer.requestCount(), 1);
        QCOMPARE(f.peer.requests().at(0).header("x-app-version"), std::optional<QByteArray>("1.0.0"));
        QCOMPARE(f.peer.requests().at(0).header("x-app-platform"), std::optional<QByteArray>("linux"));
        const RemoteConfig config = f.state();
        QCOMPARE(config.flag(u"podcasts"_qs), false);
        // The manual clock does not move by itself, so the fetch time equals the current time
        // exactly.
        QCOMPARE(config.fetchedAt, std::optional<QDateTime>(f.clock->now()));

        // The cache holds the written form and the fetch time, synced so a restart finds them.
        const auto text = f.prefs->persistedValue(u"remote_config.json"_s);
        QVERIFY(text.has_value());
        const auto cached = RemoteConfig::fromJson(QJsonDocument::fromJson(text->toString().toUtf8()).object(),
                                                   config.fetchedAt, f.clock->now());
        QCOMPARE(*cached, config);
        QCOMPARE(f.prefs->persistedValue(u"remote_config.fetched_at"_s)->toLongLong(), f.clock->nowMs());
    }

    void restartInsideTtlUsesCacheWithoutFetching()
    {
        Fixture f;
        f.cache(kCached, 60);
        awaitTask(f.owner()->init());
        QCOMPARE(f.peer.requestCount(), 0);
        QCOMPARE(f.state().flag(u"podcasts"_qs), false);
        // The stored time is kept, not replaced by the time of loading. If it were renewed,
        // frequent restarts would keep an old config fresh forever.
        QCOMPARE(f.state().fetchedAt->toMSecsSinceEpoch(), f.clock->nowMs() - 60'000);
    }

    void restartAfterTtlFetchesOnceAndKeepsCacheOnFailure()
    {
        Fixture f;
        // An age of 120 equals the ttl, which already counts as stale, so init() applies the cache
        // and then tries to fetch.
        f.cache(kCached, 120);
        f.peer.route("GET", u"/api/config"_qs, ScriptedReply::json(503, "{}"));
        QTest::ignoreMessage(QtWarningMsg, "[remote-config] fetch failed, keeping current: HTTP 503");
        awaitTask(f.owner()->init());
        QCOMPARE(f.peer.requestCount(), 1);
        QCOMPARE(f.state().flag(u"podcasts"_qs), false);
        // The failed fetch wrote nothing.
        QCOMPARE(f.prefs->persistedValue(u"remote_config.json"_s)->toString(), QString::fromUtf8(kCached));
    }

    void badCacheNeverStopsStartup_data()
    {
        QTest::addColumn<QByteArray>("cached");
        QTest::addColumn<QString>("logLine"); // regular expression
        QTest::newRow("not JSON") << QByteArray("{flags: nope") << u"^\\[remote-config\\] cache unreadable: .+"_qs;
        QTest::newRow("a list") << QByteArray("[1,2]") << u"^\\[remote-config\\] cache unreadable: .+"_qs;
        QTest::newRow("newer schema") << sq("{'schemaVersion':2,'flags':{'podcasts':false}}")
                                      << u"^\\[remote-config\\] newer schema than this build; ignoring$"_qs;
    }
    void badCacheNeverStopsStartup()
    {
        QFETCH(QByteArray, cached);
        QFETCH(QString, logLine);
        Fixture f;
        // Ten seconds would be fresh for a readable cache. That a request is made all the same
        // shows that a refused cache does not count as a fetch.
        f.cache(cached, 10);
        f.peer.route("GET", u"/api/config"_qs, ScriptedReply::json(500, "{}"));
        // A newer schema is logged as information, an unreadable cache as a warning, so the level
        // is chosen by the expected text.
        QTest::ignoreMessage(logLine.contains(u"newer"_qs) ? QtInfoMsg : QtWarningMsg, QRegularExpression(logLine));
        QTest::ignoreMessage(QtWarningMsg, "[remote-config] fetch failed, keeping current: HTTP 500");
        awaitTask(f.owner()->init());
        // Full equality also requires that fetchedAt is empty: the time stored beside a refused
        // cache is not taken over.
        QCOMPARE(f.state(), RemoteConfig());
        QCOMPARE(f.peer.requestCount(), 1);
    }

    void everyPartMalformedInCacheGivesDefaults()
    {
        Fixture f;
        f.cache(sq("{'flags':1,'copy':[],'ttlSeconds':'x','version':true,'theme':2,'nav':'x'}"), 10);
        awaitTask(f.owner()->init());
        RemoteConfig expected;
        expected.fetchedAt = f.clock->now().addSecs(-10);
        QCOMPARE(f.state(), expected);
        // Unlike a cache that is not an object, one with malformed parts is accepted. Its ttl
        // falls back to 900 s, and at an age of 10 s there is nothing to fetch.
        QCOMPARE(f.peer.requestCount(), 0);
    }

    void newerSchemaFromServerIsIgnoredAndNotCached()
    {
        Fixture f;
        f.serve(sq("{'schemaVersion':2,'flags':{'podcasts':false}}"));
        QTest::ignoreMessage(QtInfoMsg, "[remote-config] newer schema than this build; ignoring");
        awaitTask(f.owner()->refresh());
        QCOMPARE(f.state(), RemoteConfig());
        // Storing the reply would put a config in the cache that this build refuses at the next
        // start.
        QVERIFY(!f.prefs->value(u"remote_config.json"_s).has_value());
    }

    void refreshJoinsARunningFetch()
    {
        Fixture f;
        // The delay keeps the first fetch running while the second call is made.
        f.peer.route("GET", u"/api/config"_qs,
                     ScriptedReply::json(200, "{\"ttlSeconds\":300}").withDelay(std::chrono::milliseconds(150)));
        // Covers one message, so it fits the single fetch that both calls share.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^\\[remote-config\\] applied: "_qs));
        auto owner = f.owner();
        auto first = owner->refresh();
        // Both calls are made before either is awaited. Awaiting the first one here would finish
        // its fetch, and the test would no longer show that a running fetch is joined.
        auto second = owner->refreshIfStale();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(f.peer.requestCount(), 1);
        QCOMPARE(f.state().ttl, std::chrono::seconds(300));
    }

    void refreshIfStaleWaitsForTheTtl()
    {
        Fixture f;
        f.serve("{\"ttlSeconds\":120}");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^\\[remote-config\\] applied: "_qs));
        awaitTask(f.owner()->refreshIfStale());
        QCOMPARE(f.peer.requestCount(), 1);
        // 119 s is inside the ttl of 120 s that the reply set. One more second reaches it exactly,
        // and the next call fetches.
        f.clock->advance(std::chrono::seconds(119));
        awaitTask(f.owner()->refreshIfStale());
        QCOMPARE(f.peer.requestCount(), 1);
        f.clock->advance(std::chrono::seconds(1));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^\\[remote-config\\] applied: "_qs));
        awaitTask(f.owner()->refreshIfStale());
        QCOMPARE(f.peer.requestCount(), 2);
    }

    void unknownVersionEndsQuietly()
    {
        Fixture f([](std::shared_ptr<ManualClock>) -> QCoro::Task<QString> {
            throw AppError(u"no package information"_qs);
            // Never reached, but the co_return makes the lambda a coroutine. The exception is thus
            // kept in the task until it is awaited, instead of leaving the call directly.
            co_return QString();
        });
        f.serve("{}");
        // Any warning from here on fails the test, so a missing app version must end the refresh
        // without one, and before a request is sent.
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        awaitTask(f.owner()->refresh());
        QCOMPARE(f.peer.requestCount(), 0);
        QCOMPARE(f.state(), RemoteConfig());
    }

    void shouldNudgeOncePerRecommendedVersion()
    {
        Fixture f;
        // The first call answers true and also remembers the version, so asking has a side effect:
        // the same question gives false from then on.
        QVERIFY(f.owner()->shouldNudge(u"3.1.0"_qs));
        QVERIFY(!f.owner()->shouldNudge(u"3.1.0"_qs));
        // A restarted store and a new registry leave no memory except what was persisted, so the
        // next false comes from the preferences.
        f.prefs->restart();
        f.start();
        QVERIFY(!f.owner()->shouldNudge(u"3.1.0"_qs));
        QVERIFY(f.owner()->shouldNudge(u"3.2.0"_qs));
        QVERIFY(!f.owner()->shouldNudge(u"3.2.0"_qs));
        f.prefs->setFailing(true);
        // 4.0 has not been nudged for, so the false is due to the failing store. When it cannot be
        // read, or below not written, the answer is no, since otherwise the user could be nudged
        // at every start.
        QVERIFY(!f.owner()->shouldNudge(u"4.0"_qs));
        f.prefs->setFailing(false);
        f.prefs->setFailingWrites(true);
        QVERIFY(!f.owner()->shouldNudge(u"4.0"_qs));
    }

    void derivedEntriesNotifyOnlyWhenTheirPartChanges()
    {
        Fixture f;
        int flags = 0, copies = 0, navs = 0, tokens = 0;
        auto s1 = f.registry->subscribe(flagProvider(u"podcasts"_qs), [&](bool, bool) { ++flags; });
        auto s2 = f.registry->subscribe(copyProvider(u"about.tagline"_qs), [&](QString, QString) { ++copies; });
        auto s3 = f.registry->subscribe(navConfigProvider, [&](NavConfig, NavConfig) { ++navs; });
        auto s4 = f.registry->subscribe(neuTokensProvider, [&](NeuTokens, NeuTokens) { ++tokens; });

        f.serve(sq("{'copy':{'about.tagline':'One'}}"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^\\[remote-config\\] applied: "_qs));
        awaitTask(f.owner()->refresh());
        // Subscribing alone makes no call: the counts start with the first change, and a config
        // that brings just a new text leaves the other three at zero.
        QCOMPARE(copies, 1);
        QCOMPARE(flags, 0);
        QCOMPARE(navs, 0);
        QCOMPARE(tokens, 0);
        QCOMPARE(f.registry->read(copyProvider(u"about.tagline"_qs)), u"One"_qs);

        f.serve(sq("{'copy':{'about.tagline':'One'},'flags':{'podcasts':false},"
                   "'theme':{'tokens':{'accent':'#FF2196F3'}}}"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^\\[remote-config\\] applied: "_qs));
        // refresh() fetches although the clock has not moved and the config is still fresh; the
        // ttl matters to refreshIfStale().
        awaitTask(f.owner()->refresh());
        // The whole config was replaced, but the text is 'One' as before, so its subscriber hears
        // nothing. Podcasts went from on to off and the accent changed, which gives one call each.
        QCOMPARE(copies, 1);
        QCOMPARE(flags, 1);
        QCOMPARE(navs, 0);
        QCOMPARE(tokens, 1);
        QCOMPARE(f.registry->read(flagProvider(u"podcasts"_qs)), false);
        QCOMPARE(f.registry->read(flagProvider(u"uploads"_qs)), true);
        QCOMPARE(f.registry->read(neuTokensProvider).accent, QColor::fromRgba(0xFF2196F3));
    }

    void updateSeverityIsNoneUntilTheVersionIsKnown()
    {
        // The clock is taken by value, so the coroutine itself keeps it alive while it sleeps.
        Fixture f([](std::shared_ptr<ManualClock> clock) -> QCoro::Task<QString> {
            co_await clock->sleep(std::chrono::seconds(1));
            co_return u"1.9.9"_qs;
        });
        f.cache(sq("{'version':{'minimum':'2.0'}}"), 10);
        awaitTask(f.owner()->init());
        // The cache already demands 2.0, but the version is still pending behind the one-second
        // sleep. Until it is known the answer is none, and init() does not wait for it.
        QCOMPARE(f.registry->read(updateSeverityProvider), UpdateSeverity::none);
        int changes = 0;
        auto sub = f.registry->subscribe(updateSeverityProvider, [&](UpdateSeverity, UpdateSeverity) { ++changes; });
        f.clock->advance(std::chrono::seconds(1));
        // The sleeping coroutine and the entries that depend on it may need turns of the event
        // loop, so the value is polled and not read once.
        QTRY_COMPARE(f.registry->read(updateSeverityProvider), UpdateSeverity::required);
        // The number of notifications is left open; what counts is that the change was reported at
        // all.
        QVERIFY(changes >= 1);
    }
};

// A core application is enough here: QColor is a plain value type and needs no GUI application.
QTEST_GUILESS_MAIN(TestRemoteConfigNotifier)
#include "tst_remoteconfignotifier.moc"
