#include "core/serviceregistry.h"
#include "core/singleflight.h"

#include <QSignalSpy>
#include <QTest>

using namespace mirelune;

namespace {

struct Counter {
    int value = 0;
    QString token;
    bool operator==(const Counter &) const = default;
};

class CounterNotifier : public StateOwner<Counter> {
public:
    CounterNotifier() : StateOwner<Counter>({}) {}
    void increment() { setState(Counter{state().value + 1, state().token}); }
    void setToken(const QString &t) { setState(Counter{state().value, t}); }
    int disposed = 0;

protected:
    void onDispose() override { ++disposed; }
};

int builds = 0;
int disposes = 0;

const StateProvider<CounterNotifier> counterProvider{"counterProvider",
                                                     [](Ref &) { return std::make_shared<CounterNotifier>(); }};

struct Client {
    QString base;
    QString token;
    int serial;
};

const ValueProvider<QString> baseUrlProvider{"baseUrlProvider", QStringLiteral("http://a")};

// Rebuilt only when the selected token changes.
const Provider<std::shared_ptr<Client>> tokenClientProvider{
    "tokenClientProvider", [](Ref &ref) {
        ++builds;
        ref.onDispose([]() { ++disposes; });
        auto token = ref.watch(counterProvider, [](const Counter &c) { return c.token; });
        return std::make_shared<Client>(Client{ref.watch(baseUrlProvider), token, builds});
    }};

const auto pagesFamily = stateFamily<QString, CounterNotifier>(
    "pagesFamily", [](Ref &, const QString &) { return std::make_shared<CounterNotifier>(); }, kAutoDispose);

int asyncRuns = 0;
const AsyncProvider<int> answerProvider{"answerProvider", [](Ref) -> QCoro::Task<int> {
                                            ++asyncRuns;
                                            co_return 42;
                                        }};

const AsyncProvider<int> failingProvider{"failingProvider", [](Ref) -> QCoro::Task<int> {
                                             throw AppError(QStringLiteral("boom"));
                                             co_return 0;
                                         }};

const Provider<int> lazyProvider{"lazyProvider", [](Ref &) { return 7; }};

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        builds = 0;
        disposes = 0;
        asyncRuns = 0;
    }

    void entriesAreCreatedLazilyAndCached()
    {
        ServiceRegistry registry;
        QVERIFY(!registry.exists(lazyProvider));
        QCOMPARE(registry.read(lazyProvider), 7);
        QVERIFY(registry.exists(lazyProvider));
        auto a = registry.read(tokenClientProvider);
        auto b = registry.read(tokenClientProvider);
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
        QCOMPARE(&pagesFamily(first), &pagesFamily(second));
        auto ownerA = registry.owner(pagesFamily(first));
        auto ownerB = registry.owner(pagesFamily(second));
        QCOMPARE(ownerA.get(), ownerB.get());
        auto other = registry.owner(pagesFamily(QStringLiteral("FR")));
        QVERIFY(other.get() != ownerA.get());
        ownerA->increment();
        QCOMPARE(registry.read(pagesFamily(QStringLiteral("FR"))).value, 0);
    }

    void autoDisposedEntryRebuildsFreshAfterLastWatcherGoes()
    {
        ServiceRegistry registry;
        const auto &entry = pagesFamily(QStringLiteral("SE"));
        std::weak_ptr<CounterNotifier> firstOwner;
        {
            RegistryWatcher screen(registry, nullptr);
            int seen = -1;
            screen.watch(entry, [&seen](const Counter &c) { seen = c.value; });
            auto owner = registry.owner(entry);
            firstOwner = owner;
            owner->increment();
            owner->increment();
            QCOMPARE(seen, 2);
        }
        // disposal waits for the event loop, so a rebuilding watcher can resubscribe in between
        QVERIFY(registry.exists(entry));
        QTRY_VERIFY(!registry.exists(entry));
        QVERIFY(firstOwner.expired());
        RegistryWatcher reopened(registry, nullptr);
        int seen = -1;
        reopened.watch(entry, [&seen](const Counter &c) { seen = c.value; });
        QCOMPARE(seen, 0);
    }

    void disposedOwnerPublishesNothing()
    {
        auto registry = std::make_unique<ServiceRegistry>();
        auto owner = registry->owner(counterProvider);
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
        screen.listen(counterProvider, [&seen](const Counter &prev, const Counter &next) {
            seen.append({prev.value, next.value});
        });
        registry.owner(counterProvider)->increment();
        registry.owner(counterProvider)->increment();
        QCOMPARE(seen, (QList<QPair<int, int>>{{0, 1}, {1, 2}}));
        screen.clear();
        registry.owner(counterProvider)->increment();
        QCOMPARE(seen.size(), 2);
    }

    void listenersSetUpInABuilderAreRemovedOnRebuild()
    {
        static int heard = 0;
        heard = 0;
        static const Provider<int> listening{"listening", [](Ref &ref) {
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
        QCOMPARE(heard, 1);
    }

    void watcherGoesWithItsWidget()
    {
        ServiceRegistry registry;
        int calls = 0;
        auto *parent = new QObject;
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
        [&registry, &direct]() -> QCoro::Task<> { direct = co_await registry.future(answerProvider); }();
        QTRY_COMPARE(direct, 42);
        QCOMPARE(asyncRuns, 1);
        registry.invalidate(answerProvider); // watched: recomputed at once
        QTRY_COMPARE(asyncRuns, 2);
    }

    void asyncEntryErrorCarriesMessage()
    {
        ServiceRegistry registry;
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
        auto signal = std::make_shared<CompletionSignal>();
        auto operation = [&started, signal]() -> QCoro::Task<QString> {
            ++started;
            co_await qCoro(signal.get(), &CompletionSignal::done);
            co_return QStringLiteral("token");
        };
        QStringList results;
        auto join = [&flight, &results, operation]() -> QCoro::Task<> { results << co_await flight.run(operation); };
        join();
        join();
        join();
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
        reader();
        QTRY_COMPARE(seen, (QList<int>{42, 42, 42}));
    }

    void overridesReplaceBuilders()
    {
        ServiceRegistry registry(
            {overrideWithValue(lazyProvider, 99), overrideWithValue(baseUrlProvider, QStringLiteral("http://t"))});
        QCOMPARE(registry.read(lazyProvider), 99);
        QCOMPARE(registry.read(tokenClientProvider)->base, QStringLiteral("http://t"));
    }

    void failingBuilderPassesItsErrorToReaders()
    {
        static const Provider<int> broken{"broken", [](Ref &) -> int { throw AppError(QStringLiteral("no")); }};
        ServiceRegistry registry;
        QVERIFY_THROWS_EXCEPTION(AppError, registry.read(broken));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
