/*
 * Tests the registry that builds, caches, rebuilds and disposes provider entries, along with
 * SingleFlight, as Qt Test slots. Providers are plain descriptions shared by the slots, while
 * built instances live in the ServiceRegistry that a slot creates for itself, so one slot's state
 * does not reach another. Builders count their runs in globals or statics, which have to be reset
 * before they are compared. Slots cause changes through owners, set() or invalidate() and observe
 * them in RegistryWatcher callbacks. Where the effect comes only on a later turn of the event
 * loop, the check uses a QTRY_ macro, which keeps processing events while it waits.
 */
#include "core/serviceregistry.h"
#include "core/singleflight.h"

#include <QSignalSpy>
#include <QTest>

using namespace mirelune;

namespace {

// Two independent fields, so that a watcher which selects only the token can be shown to ignore
// changes of value. Equality compares both.
struct Counter {
    int value = 0;
    QString token;
    bool operator==(const Counter &) const = default;
};

// Each mutator publishes a whole new Counter and copies the field it does not change from the
// current state, so increment() keeps the token and setToken() keeps the value.
class CounterNotifier : public StateOwner<Counter> {
public:
    CounterNotifier() : StateOwner<Counter>({}) {}
    void increment() { setState(Counter{state().value + 1, state().token}); }
    void setToken(const QString &t) { setState(Counter{state().value, t}); }
    // A count rather than a flag, so that a check against 1 also catches a second disposal.
    int disposed = 0;

protected:
    void onDispose() override { ++disposed; }
};

// Counts runs of the tokenClientProvider builder and also supplies the serial of each Client.
// Global because the builder lambda captures nothing.
int builds = 0;
int disposes = 0;

const StateProvider<CounterNotifier> counterProvider{"counterProvider",
                                                     [](Ref &) { return std::make_shared<CounterNotifier>(); }};

// Snapshot of what the builder read: a change of URL or token yields a new Client instead of
// altering an existing one.
struct Client {
    QString base;
    QString token;
    // Value of builds when this instance was made, so the first Client after init() has serial 1.
    int serial;
};

const ValueProvider<QString> baseUrlProvider{"baseUrlProvider", QStringLiteral("http://a")};

// Rebuilt only when the selected token changes.
const Provider<std::shared_ptr<Client>> tokenClientProvider{
    "tokenClientProvider", [](Ref &ref) {
        // Must come before the Client is made, because the new count becomes its serial.
        ++builds;
        // Registered anew by each run, so a rebuild runs the callback of the run it replaces:
        // after two builds disposes is 1.
        ref.onDispose([]() { ++disposes; });
        // The selector narrows the dependency to the token. increment() changes the Counter, but
        // the selected string stays equal and this builder does not run again.
        auto token = ref.watch(counterProvider, [](const Counter &c) { return c.token; });
        // The URL is watched whole, so setting a different one is a second cause of a rebuild.
        return std::make_shared<Client>(Client{ref.watch(baseUrlProvider), token, builds});
    }};

// With kAutoDispose an instance is dropped on a later event loop turn once nothing watches it.
// Slots that need its state to last keep a watcher on it.
const auto pagesFamily = stateFamily<QString, CounterNotifier>(
    "pagesFamily", [](Ref &, const QString &) { return std::make_shared<CounterNotifier>(); }, kAutoDispose);

int asyncRuns = 0;
// The Ref is taken by value because a coroutine keeps its by-value parameters in its own frame,
// whereas a reference could dangle after a suspension.
const AsyncProvider<int> answerProvider{"answerProvider", [](Ref) -> QCoro::Task<int> {
                                            ++asyncRuns;
                                            co_return 42;
                                        }};

const AsyncProvider<int> failingProvider{"failingProvider", [](Ref) -> QCoro::Task<int> {
                                             throw AppError(QStringLiteral("boom"));
                                             // Never reached, but the co_return is what makes this
                                             // lambda a coroutine. Without it the exception would
                                             // leave the call itself instead of being stored in
                                             // the task.
                                             co_return 0;
                                         }};

// Depends on nothing, which also makes it a handy probe that a registry still works after another
// entry has failed.
const Provider<int> lazyProvider{"lazyProvider", [](Ref &) { return 7; }};

// The registry's internals are reachable only from the registry itself and from builders' Ref.
template <class R>
concept CanReachInternals = requires(R &r, const EntryBase &e)
{
    // The three alternatives are joined by "or", so reaching a single one satisfies the concept,
    // and its negation requires all three calls to be rejected. R has to be a template parameter:
    // only then does an inaccessible member give false instead of a compile error. A call that
    // matches no member also gives false, so keep these calls in step with the registry's
    // signatures.
    r.ensure(e);
}
|| requires(R &r, RegistryNode &n)
{
    r.notify(n, nullptr);
}
|| requires(R &r, RegistryNode &n)
{
    r.rebuild(n);
};

} // namespace

namespace cycle {
// cycleA's builder names cycleB before it is defined. The extern is needed because a const at
// namespace scope otherwise has internal linkage and could not be declared ahead. Neither builder
// runs until a read, when both objects exist.
extern const Provider<int> cycleB;
const Provider<int> cycleA{"cycleA", [](Ref &ref) { return ref.watch(cycleB) + 1; }};
const Provider<int> cycleB{"cycleB", [](Ref &ref) { return ref.watch(cycleA) + 1; }};
} // namespace cycle

class TestRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test slot. The counters outlive the registries, so without
    // the reset a check such as builds == 1 would depend on which slots ran earlier.
    void init()
    {
        builds = 0;
        disposes = 0;
        asyncRuns = 0;
    }

    void entriesAreCreatedLazilyAndCached()
    {
        ServiceRegistry registry;
        // exists() only asks and does not build, otherwise the check after the read would prove
        // nothing.
        QVERIFY(!registry.exists(lazyProvider));
        QCOMPARE(registry.read(lazyProvider), 7);
        QVERIFY(registry.exists(lazyProvider));
        auto a = registry.read(tokenClientProvider);
        auto b = registry.read(tokenClientProvider);
        // Compares addresses, not contents: both reads must hand out the same Client, with the
        // builder run once.
        QCOMPARE(a.get(), b.get());
        QCOMPARE(builds, 1);
    }

    void familyMembersAreKeyedByValue()
    {
        ServiceRegistry registry;
        RegistryWatcher watcher(registry, nullptr);
        const QString first = QStringLiteral("DE");
        QString second = QStringLiteral("D");
        second += QLatin1Char('E'); // equal value, different object
        // The family returns a reference to a cached descriptor, so equal addresses show that the
        // lookup went by the key's value.
        QCOMPARE(&pagesFamily(first), &pagesFamily(second));
        auto ownerA = registry.owner(pagesFamily(first));
        auto ownerB = registry.owner(pagesFamily(second));
        QCOMPARE(ownerA.get(), ownerB.get());
        auto other = registry.owner(pagesFamily(QStringLiteral("FR")));
        QVERIFY(other.get() != ownerA.get());
        // Only the "DE" instance moves to 1. The "FR" instance has its own notifier and still
        // reads 0.
        ownerA->increment();
        QCOMPARE(registry.read(pagesFamily(QStringLiteral("FR"))).value, 0);
    }

    void autoDisposedEntryRebuildsFreshAfterLastWatcherGoes()
    {
        ServiceRegistry registry;
        const QString key = QStringLiteral("SE");
        // Weak, so that the test can see the notifier destroyed without keeping it alive itself.
        // The strong owner below has to stay inside the inner block for the same reason.
        std::weak_ptr<CounterNotifier> firstOwner;
        {
            RegistryWatcher screen(registry, nullptr);
            int seen = -1;
            // watch() calls back at once with the current state, so seen goes from -1 to 0 here
            // and then to 1 and 2 with the increments.
            screen.watch(pagesFamily(key), [&seen](const Counter &c) { seen = c.value; });
            auto owner = registry.owner(pagesFamily(key));
            firstOwner = owner;
            owner->increment();
            owner->increment();
            QCOMPARE(seen, 2);
        }
        // disposal waits for the event loop, so a rebuilding watcher can resubscribe in between
        QVERIFY(registry.exists(pagesFamily(key)));
        QTRY_VERIFY(firstOwner.expired());
        QVERIFY(!registry.exists(pagesFamily(key)));
        RegistryWatcher reopened(registry, nullptr);
        int seen = -1;
        reopened.watch(pagesFamily(key), [&seen](const Counter &c) { seen = c.value; });
        // 0 and not 2: the reopened entry has a new notifier and none of the old count.
        QCOMPARE(seen, 0);
    }

    // Every instance of a family in this registry starts afresh, whatever its argument; other registries keep
    // theirs.
    void invalidatingAFamilyRebuildsEveryMember()
    {
        ServiceRegistry registry;
        ServiceRegistry other;
        RegistryWatcher screen(registry, nullptr);
        RegistryWatcher otherScreen(other, nullptr);
        int seenA = -1;
        int seenB = -1;
        screen.watch(pagesFamily(QStringLiteral("fa")), [&seenA](const Counter &c) { seenA = c.value; });
        screen.watch(pagesFamily(QStringLiteral("fb")), [&seenB](const Counter &c) { seenB = c.value; });
        otherScreen.watch(pagesFamily(QStringLiteral("fa")), [](const Counter &) {});
        // Kept past the invalidation to read its disposed count. Holding it also means a new
        // notifier cannot reuse its address, so the inequality below is meaningful.
        const auto oldA = registry.owner(pagesFamily(QStringLiteral("fa")));
        oldA->increment();
        registry.owner(pagesFamily(QStringLiteral("fb")))->increment();
        other.owner(pagesFamily(QStringLiteral("fa")))->increment();
        QCOMPARE(seenA, 1);
        QCOMPARE(seenB, 1);

        // Both members are watched, so they are rebuilt within this call and the callbacks report
        // 0 without a turn of the event loop.
        registry.invalidateFamily(pagesFamily);
        QCOMPARE(seenA, 0);
        QCOMPARE(seenB, 0);
        QCOMPARE(oldA->disposed, 1);
        QVERIFY(registry.owner(pagesFamily(QStringLiteral("fa"))) != oldA);
        // The descriptor for "fa" is shared by both registries but the instance is not, so the
        // other one keeps its increment.
        QCOMPARE(other.read(pagesFamily(QStringLiteral("fa"))).value, 1);
    }

    void familyDropsTheKeysOfDisposedInstances()
    {
        // pagesFamily is shared by the slots and may already hold keys, so the checks below are
        // relative to this count.
        const size_t before = pagesFamily.cachedKeys();
        ServiceRegistry registry;
        {
            RegistryWatcher screen(registry, nullptr);
            for (const char *text : {"r", "ra", "rad", "radi"})
                screen.watch(pagesFamily(QString::fromLatin1(text)), [](const Counter &) {});
            QCOMPARE(pagesFamily.cachedKeys(), before + 4);
        }
        QTRY_COMPARE(pagesFamily.cachedKeys(), before);

        // Held by another registry: the descriptor stays until that one lets go too.
        ServiceRegistry other;
        RegistryWatcher keeper(other, nullptr);
        keeper.watch(pagesFamily(QStringLiteral("kept")), [](const Counter &) {});
        registry.read(pagesFamily(QStringLiteral("kept"))); // only read: disposed on the next turn
        QTRY_VERIFY(!registry.exists(pagesFamily(QStringLiteral("kept"))));
        QCOMPARE(other.read(pagesFamily(QStringLiteral("kept"))).value, 0);
        // Two registries used the key "kept", yet it counts once, because the cache holds one
        // descriptor per key and not one per registry.
        QCOMPARE(pagesFamily.cachedKeys(), before + 1);
        // Ends the watches while the watcher object itself lives on. That releases the last
        // instance, and the key follows on a later turn.
        keeper.clear();
        QTRY_COMPARE(pagesFamily.cachedKeys(), before);

        // A family without auto-dispose lets go of a key when its instance is invalidated.
        static const auto plainFamily = providerFamily<QString, int>(
            "plainFamily",
            std::function<int(Ref &, const QString &)>([](Ref &, const QString &key) { return int(key.size()); }));
        QCOMPARE(registry.read(plainFamily(QStringLiteral("abc"))), 3);
        QCOMPARE(plainFamily.cachedKeys(), size_t(1));
        // Nothing watches this entry, so it is removed rather than rebuilt, and the key is gone as
        // soon as the call returns.
        registry.invalidate(plainFamily(QStringLiteral("abc")));
        QCOMPARE(plainFamily.cachedKeys(), size_t(0));
    }

    void disposedOwnerPublishesNothing()
    {
        // Held by pointer so that the registry can be destroyed in mid-slot while the owner is
        // still referenced.
        auto registry = std::make_unique<ServiceRegistry>();
        auto owner = registry->owner(counterProvider);
        // Taken while the owner is mounted. It has to turn dead with the disposal even though the
        // shared pointer keeps the owner object in memory.
        auto life = owner->lifeToken();
        QVERIFY(life.alive());
        registry.reset();
        QVERIFY(!owner->mounted());
        QVERIFY(!life.alive());
        QCOMPARE(owner->disposed, 1);
        owner->increment(); // must be ignored
        QCOMPARE(owner->state().value, 0);
    }

    void selectiveRebuildOnlyWhenSelectedPartChanges()
    {
        ServiceRegistry registry;
        RegistryWatcher screen(registry, nullptr);
        int notified = 0;
        // Builds the entry and calls back once straight away, which accounts for the first of the
        // two notifications expected below.
        screen.watch(tokenClientProvider, [&notified](const std::shared_ptr<Client> &) { ++notified; });
        QCOMPARE(builds, 1);
        auto owner = registry.owner(counterProvider);
        owner->increment(); // not the selected part
        QCOMPARE(builds, 1);
        owner->setToken(QStringLiteral("t1"));
        QCOMPARE(builds, 2);
        QCOMPARE(disposes, 1); // the old instance went first
        QCOMPARE(registry.read(tokenClientProvider)->token, QStringLiteral("t1"));
        QCOMPARE(notified, 2); // initial call + one rebuild
        // An equal token leaves the selected part unchanged, so builds stays at 2.
        owner->setToken(QStringLiteral("t1"));
        QCOMPARE(builds, 2);
        registry.set(baseUrlProvider, QStringLiteral("http://b"));
        QCOMPARE(builds, 3);
        registry.set(baseUrlProvider, QStringLiteral("http://b")); // equal value: no change
        QCOMPARE(builds, 3);
    }

    void listenerGetsPreviousAndNext()
    {
        ServiceRegistry registry;
        RegistryWatcher screen(registry, nullptr);
        QList<QPair<int, int>> seen;
        // Unlike watch(), listen() makes no initial call: the first pair is {0, 1}, from the first
        // increment.
        screen.listen(counterProvider, [&seen](const Counter &prev, const Counter &next) {
            seen.append({prev.value, next.value});
        });
        registry.owner(counterProvider)->increment();
        registry.owner(counterProvider)->increment();
        QCOMPARE(seen, (QList<QPair<int, int>>{{0, 1}, {1, 2}}));
        // After this the third increment is not heard and the list stays at two pairs.
        screen.clear();
        registry.owner(counterProvider)->increment();
        QCOMPARE(seen.size(), 2);
    }

    void listenersSetUpInABuilderAreRemovedOnRebuild()
    {
        // Static because the builder and its listener capture nothing. It is zeroed separately
        // since init() does not know about it.
        static int heard = 0;
        heard = 0;
        static const Provider<int> listening{"listening", [](Ref &ref) {
                                                 // The value is not used. Watching it gives the slot
                                                 // a way to force a rebuild.
                                                 ref.watch(baseUrlProvider);
                                                 ref.listen(counterProvider,
                                                            [](const Counter &, const Counter &) { ++heard; });
                                                 return 1;
                                             }};
        ServiceRegistry registry;
        registry.read(listening);
        registry.set(baseUrlProvider, QStringLiteral("http://c")); // rebuild: old listener must go
        registry.set(baseUrlProvider, QStringLiteral("http://d"));
        registry.owner(counterProvider)->increment();
        // Each build adds a listener. If those of earlier builds survived the two URL changes,
        // this one increment would be heard three times.
        QCOMPARE(heard, 1);
    }

    void watcherGoesWithItsWidget()
    {
        ServiceRegistry registry;
        int calls = 0;
        auto *parent = new QObject;
        // As a child of parent, the watcher is deleted along with it, and its subscription ends
        // there. The calls are the initial one and one increment, and the increment after the
        // deletion adds none.
        auto *watcher = new RegistryWatcher(registry, parent);
        watcher->watch(counterProvider, [&calls](const Counter &) { ++calls; });
        registry.owner(counterProvider)->increment();
        QCOMPARE(calls, 2);
        delete parent;
        registry.owner(counterProvider)->increment();
        QCOMPARE(calls, 2);
    }

    void asyncEntryRunsOnceAndExposesProgress()
    {
        ServiceRegistry registry;
        RegistryWatcher screen(registry, nullptr);
        QList<bool> hasValue;
        screen.watch(answerProvider, [&hasValue](const AsyncState<int> &s) { hasValue.append(s.hasValue()); });
        QTRY_COMPARE(registry.read(answerProvider).valueOrNone(), std::optional<int>(42));
        QCOMPARE(asyncRuns, 1);
        int direct = 0;
        // Awaits an entry that has already finished: the stored result is delivered and asyncRuns
        // stays at 1.
        [&registry, &direct]() -> QCoro::Task<> { direct = co_await registry.future(answerProvider); }();
        QTRY_COMPARE(direct, 42);
        QCOMPARE(asyncRuns, 1);
        registry.invalidate(answerProvider); // watched: recomputed at once
        QTRY_COMPARE(asyncRuns, 2);
    }

    void asyncEntryErrorCarriesMessage()
    {
        ServiceRegistry registry;
        // The first read starts the run. The failure then shows up in the state of later reads and
        // is not thrown by read(), unlike the error of a plain Provider.
        auto state = registry.read(failingProvider);
        QTRY_VERIFY(registry.read(failingProvider).hasError());
        QCOMPARE(registry.read(failingProvider).errorMessage(), QStringLiteral("boom"));
        QVERIFY(!registry.read(failingProvider).valueOrNone().has_value());
        Q_UNUSED(state);
    }

    void singleFlightJoinersAllGetTheValue()
    {
        SingleFlight<QString> flight;
        int started = 0;
        // Lets the test decide when the operation ends, so that all three joins overlap. The
        // operation captures the shared pointer by value and so keeps the signal alive while it is
        // suspended.
        auto signal = std::make_shared<CompletionSignal>();
        auto operation = [&started, signal]() -> QCoro::Task<QString> {
            ++started;
            co_await qCoro(signal.get(), &CompletionSignal::done);
            co_return QStringLiteral("token");
        };
        QStringList results;
        // Stored in a named variable because the coroutine uses the lambda's captures after it
        // resumes, so the lambda has to outlive the suspension.
        auto join = [&flight, &results, operation]() -> QCoro::Task<> { results << co_await flight.run(operation); };
        join();
        join();
        join();
        // The operation is suspended on the signal at this point, with three callers waiting and
        // one start.
        QVERIFY(flight.running());
        signal->complete();
        QTRY_COMPARE(results.size(), 3);
        QCOMPARE(started, 1);
        QCOMPARE(results, (QStringList{QStringLiteral("token"), QStringLiteral("token"), QStringLiteral("token")}));
        QVERIFY(!flight.running());
    }

    void asyncFutureServesEveryReader()
    {
        ServiceRegistry registry;
        QList<int> seen;
        auto reader = [&registry, &seen]() -> QCoro::Task<> { seen << co_await registry.future(answerProvider); };
        reader();
        reader();
        QTRY_COMPARE(seen, (QList<int>{42, 42}));
        // The first two readers wait for the run, while this one arrives after it has finished and
        // still gets 42.
        reader();
        QTRY_COMPARE(seen, (QList<int>{42, 42, 42}));
    }

    void overridesReplaceBuilders()
    {
        ServiceRegistry registry(
            {overrideWithValue(lazyProvider, 99), overrideWithValue(baseUrlProvider, QStringLiteral("http://t"))});
        QCOMPARE(registry.read(lazyProvider), 99);
        // tokenClientProvider is not overridden itself: its builder runs as usual and picks up the
        // replaced URL through its watch.
        QCOMPARE(registry.read(tokenClientProvider)->base, QStringLiteral("http://t"));
    }

    void failingBuilderPassesItsErrorToReaders()
    {
        static const Provider<int> broken{"broken", [](Ref &) -> int { throw AppError(QStringLiteral("no")); }};
        ServiceRegistry registry;
        QVERIFY_THROWS_EXCEPTION(AppError, registry.read(broken));
    }

    void invalidatedEntryIsGoneBeforeItsDisposeCallbacksRun()
    {
        static const auto manyFamily = providerFamily<int, int>(
            "manyFamily", std::function<int(Ref &, const int &)>([](Ref &, const int &n) { return n; }));
        // Starts as true so that the slot also fails if the dispose callback never runs.
        static bool existedDuringDispose = true;
        static const Provider<int> disposing{"disposing", [](Ref &ref) {
                                                 ServiceRegistry *registry = &ref.registry();
                                                 // The registry changes its own node map while this
                                                 // callback runs, so the invalidation must not rely
                                                 // on positions in that map across the call.
                                                 ref.onDispose([registry]() {
                                                     existedDuringDispose = registry->exists(disposing);
                                                     // Enough new entries to rehash the registry's node map.
                                                     for (int i = 0; i < 200; ++i)
                                                         registry->read(manyFamily(i));
                                                 });
                                                 return 1;
                                             }};
        ServiceRegistry registry;
        QCOMPARE(registry.read(disposing), 1);
        registry.invalidate(disposing);
        QVERIFY(!existedDuringDispose);
        QVERIFY(!registry.exists(disposing));
        // Entries created from inside the dispose callback stay usable after the invalidation.
        QCOMPARE(registry.read(manyFamily(199)), 199);
        QCOMPARE(registry.read(disposing), 1); // built afresh
    }

    void invalidateSelfDuringTheBuildWaitsForTheBuildToEnd()
    {
        static int selfBuilds = 0;
        static const Provider<int> selfInvalidating{"selfInvalidating", [](Ref &ref) {
                                                        // Only the first build invalidates itself. Without
                                                        // this condition each deferred rebuild would ask for
                                                        // another one.
                                                        if (++selfBuilds == 1)
                                                            ref.invalidateSelf();
                                                        return selfBuilds * 10;
                                                    }};
        selfBuilds = 0;
        {
            ServiceRegistry registry;
            // The interrupted build still delivers its value, 1 * 10. The entry goes on a later
            // turn, and the next read builds again and gives 2 * 10.
            QCOMPARE(registry.read(selfInvalidating), 10);
            QVERIFY(registry.exists(selfInvalidating)); // not freed under the builder
            QTRY_VERIFY(!registry.exists(selfInvalidating));
            QCOMPARE(registry.read(selfInvalidating), 20);
        }
        // Watched: the deferred invalidation rebuilds and the watcher sees the new value.
        selfBuilds = 0;
        ServiceRegistry registry;
        RegistryWatcher screen(registry, nullptr);
        QList<int> seen;
        screen.watch(selfInvalidating, [&seen](int v) { seen << v; });
        QTRY_COMPARE(seen, (QList<int>{10, 20}));
        QCOMPARE(selfBuilds, 2);
    }

    void nothingIsCreatedWhileTheRegistryIsDestroyed()
    {
        static int lateBuilds = 0;
        static QString refusal;
        static const Provider<int> late{"late", [](Ref &) { return ++lateBuilds; }};
        // The dispose callback asks for an entry that was never built, at a time when the registry
        // is going away.
        static const Provider<int> early{"early", [](Ref &ref) {
                                             ServiceRegistry *registry = &ref.registry();
                                             ref.onDispose([registry]() {
                                                 // Caught inside the callback because it runs during
                                                 // the registry's destruction. The message is kept in
                                                 // a static so that it can be compared after the
                                                 // registry is gone.
                                                 try {
                                                     registry->read(late);
                                                 } catch (const AppError &e) {
                                                     refusal = e.message();
                                                 }
                                             });
                                             return 0;
                                         }};
        lateBuilds = 0;
        refusal.clear();
        {
            ServiceRegistry registry;
            registry.read(early);
        }
        // The request was refused before the builder of late ran.
        QCOMPARE(lateBuilds, 0);
        QCOMPARE(refusal, QStringLiteral("late was requested while the registry is shutting down"));
    }

    void entryThatRecoversFromAFailedBuildNotifiesItsWatchers()
    {
        static const ValueProvider<bool> healthy{"healthy", true};
        static int flakyBuilds = 0;
        static const Provider<int> flaky{"flaky", [](Ref &ref) {
                                             // The watch is registered before the throw, so a
                                             // failed build still depends on healthy, and that is
                                             // what makes it run again when the value changes.
                                             if (!ref.watch(healthy))
                                                 throw AppError(QStringLiteral("unhealthy"));
                                             // Reached only by successful builds, so failures do
                                             // not use up a number.
                                             return ++flakyBuilds;
                                         }};
        static const Provider<int> dependent{"dependent", [](Ref &ref) { return ref.watch(flaky) * 100; }};
        flakyBuilds = 0;

        // Watched while good, then it fails and recovers: the recovery is announced against the last good value.
        {
            ServiceRegistry registry;
            RegistryWatcher screen(registry, nullptr);
            QList<QPair<int, int>> changes;
            screen.listen(flaky, [&changes](int prev, int next) { changes.append({prev, next}); });
            // The rebuild fails here. Listeners hear nothing, because there is no new value to
            // pass, and the error surfaces on read() instead.
            registry.set(healthy, false);
            QVERIFY(changes.isEmpty());
            QVERIFY_THROWS_EXCEPTION(AppError, registry.read(flaky));
            registry.set(healthy, true);
            // The previous value is 1, from the last good build, and the failed build in between
            // leaves no trace.
            QCOMPARE(changes, (QList<QPair<int, int>>{{1, 2}}));
        }

        // Failed from the start: an entry built on it fails too, and both build once it recovers.
        ServiceRegistry registry({overrideWithValue(healthy, false)});
        QList<int> seen;
        // Subscribing to an entry whose build fails does not throw. The subscription stays in
        // place and gets its first value on recovery.
        auto subscription = registry.subscribe(dependent, [&seen](const int &, const int &next) { seen << next; });
        QVERIFY_THROWS_EXCEPTION(AppError, registry.read(dependent));
        registry.set(healthy, true);
        // flakyBuilds already stands at 2 from the block above, so this recovery makes it 3 and
        // the dependent entry 3 * 100.
        QCOMPARE(seen, QList<int>{300});
        QCOMPARE(registry.read(dependent), 300);
    }

    void dependencyCycleIsAnErrorNamingItsEntries()
    {
        using cycle::cycleA;
        ServiceRegistry registry;
        try {
            // cycleA's builder watches cycleB, whose builder watches cycleA while that is still
            // being built. The message lists the entries in this order and repeats the first to
            // close the loop.
            registry.read(cycleA);
            QFAIL("a cycle must not build");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), QStringLiteral("Dependency cycle: cycleA -> cycleB -> cycleA"));
        }
        // The registry is still usable.
        QCOMPARE(registry.read(lazyProvider), 7);
    }

    // Checked by the compiler, so the slot has nothing to do at run time: if an internal became
    // callable, the test program would not compile.
    void registryInternalsAreNotCallable() { static_assert(!CanReachInternals<ServiceRegistry>); }
};

// Generates a main() with a QCoreApplication, which gives the event loop that deferred disposal
// and the coroutines need without requiring a display. The .moc include is needed because a
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
