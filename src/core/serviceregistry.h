#pragma once

#include "core/asyncstate.h"
#include "core/singleflight.h"
#include "core/stateowner.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <any>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace mirelune {

class ServiceRegistry;
class Ref;
struct RegistryNode;

namespace detail {

template <class V> bool sameValue(const V &a, const V &b)
{
    if constexpr (std::equality_comparable<V>)
        return a == b;
    else
        return false;
}

} // namespace detail

// A live subscription to one entry; dropping it unsubscribes.
class Subscription {
public:
    Subscription() = default;
    Subscription(QPointer<ServiceRegistry> registry, const void *key, quint64 id)
        : m_registry(std::move(registry)), m_key(key), m_id(id)
    {}
    Subscription(Subscription &&other) noexcept
        : m_registry(std::move(other.m_registry)), m_key(other.m_key), m_id(std::exchange(other.m_id, 0))
    {}
    Subscription &operator=(Subscription &&other) noexcept;
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { reset(); }

    void reset();
    bool active() const { return m_id != 0; }

private:
    QPointer<ServiceRegistry> m_registry;
    const void *m_key = nullptr;
    quint64 m_id = 0;
};

// Descriptor of one registry entry. Entries are global immutable values; the registry keeps their instances.
class EntryBase {
public:
    EntryBase(const char *name, bool autoDispose) : m_name(name), m_autoDispose(autoDispose) {}
    virtual ~EntryBase() = default;
    EntryBase(const EntryBase &) = delete;
    EntryBase &operator=(const EntryBase &) = delete;

    QString name() const { return QString::fromLatin1(m_name); }
    bool isAutoDispose() const { return m_autoDispose; }

    // Builds a fresh instance into the node (type-erased).
    virtual void build(RegistryNode &node, Ref &ref) const = 0;

private:
    friend class ServiceRegistry;
    template <class, class> friend class Family;

    // Registries count their instances of a descriptor, so a family can drop a key nobody holds any more.
    void attachInstance() const { ++m_instances; }
    void detachInstance() const
    {
        if (--m_instances > 0 || !m_release)
            return;
        // The release destroys this descriptor: run a copy and touch nothing afterwards.
        auto release = m_release;
        release();
    }

    const char *m_name;
    bool m_autoDispose;
    mutable int m_instances = 0;
    std::function<void()> m_release;
};

using NodeBuild = std::function<void(RegistryNode &, Ref &)>;
// Raw change callback: `previous` is null when the entry had no value before (its first build failed).
using RawCallback = std::function<void(const std::any *previous, const std::any &next)>;

// An entry instance. Watchers stay attached across rebuilds; only the content is replaced.
struct RegistryNode {
    const EntryBase *entry = nullptr;
    std::any value;                // what watchers see
    std::shared_ptr<void> holder;  // owner, async outcome, ...
    std::exception_ptr buildError; // a failed build, rethrown to readers
    std::function<void()> disposeHolder;
    std::vector<std::function<void()>> disposeCallbacks;
    std::vector<Subscription> dependencies; // what the current instance watches and listens to
    std::map<quint64, RawCallback> subscribers;
    std::shared_ptr<bool> alive; // per instance; reset when the instance is discarded
    bool building = false;
    bool rebuildPending = false;
    bool invalidatePending = false; // invalidated while building: done once the build ends
};

// Handed to builders: reach other entries, subscribe to them, clean up on dispose.
class Ref {
public:
    Ref(ServiceRegistry *registry, RegistryNode *node) : m_registry(registry), m_node(node), m_alive(node->alive) {}

    ServiceRegistry &registry() const { return *m_registry; }
    // False once the instance this builder made has been discarded.
    bool mounted() const { return !m_alive.expired(); }
    LifeToken lifeToken() const { return LifeToken(m_alive); }

    template <class E> auto read(const E &entry) const;
    template <class E> auto watch(const E &entry);
    template <class E, class Sel> auto watch(const E &entry, Sel selector);
    template <class E, class F> void listen(const E &entry, F callback);
    template <class E> auto owner(const E &entry) const;

    void onDispose(std::function<void()> callback);
    // Discards the instance this builder made; it is rebuilt at once if watched.
    void invalidateSelf();

private:
    ServiceRegistry *m_registry;
    RegistryNode *m_node;
    std::weak_ptr<bool> m_alive;
};

// Marks a service entry that only the composition root provides: a platform service (the keyring, the settings
// file, the sound device, the file dialogs, the network). Such an entry has no builder of its own: reading it
// before the composition root (app/platformwiring, used by app/bootstrap) or a test has wired it fails with an
// AppError naming it, so that nothing reaches the real platform by default.
struct WiredByApp {};
inline constexpr WiredByApp wiredByApp{};

// Throws the AppError of an entry nobody wired.
[[noreturn]] void throwNotWired(const char *entryName);

// Service entry: one object or derived value.
template <class T> class Provider : public EntryBase {
public:
    using Value = T;
    using Builder = std::function<T(Ref &)>;
    Provider(const char *name, Builder builder, bool autoDispose = false)
        : EntryBase(name, autoDispose), m_builder(std::move(builder))
    {}
    Provider(const char *name, WiredByApp)
        : EntryBase(name, false), m_builder([name](Ref &) -> T { throwNotWired(name); })
    {}
    void build(RegistryNode &node, Ref &ref) const override { buildWith(node, ref, m_builder); }
    static void buildWith(RegistryNode &node, Ref &ref, const Builder &builder) { node.value = builder(ref); }

private:
    Builder m_builder;
};

// State entry: a StateOwner; watchers see its state, callers reach the owner.
template <class O> class StateProvider : public EntryBase {
public:
    using Owner = O;
    using Value = typename O::State;
    using Builder = std::function<std::shared_ptr<O>(Ref &)>;
    StateProvider(const char *name, Builder builder, bool autoDispose = false)
        : EntryBase(name, autoDispose), m_builder(std::move(builder))
    {}
    void build(RegistryNode &node, Ref &ref) const override { buildWith(node, ref, m_builder); }
    static void buildWith(RegistryNode &node, Ref &ref, const Builder &builder);

private:
    Builder m_builder;
};

// Value entry: one settable value.
template <class T> class ValueProvider : public EntryBase {
public:
    using Value = T;
    ValueProvider(const char *name, T initial, bool autoDispose = false)
        : EntryBase(name, autoDispose), m_initial(std::move(initial))
    {}
    void build(RegistryNode &node, Ref &) const override { node.value = m_initial; }

private:
    T m_initial;
};

template <class T> struct AsyncHolder {
    std::shared_ptr<SharedOutcome<T>> outcome = std::make_shared<SharedOutcome<T>>();
};

// Async entry: runs its computation once per instance and exposes its progress.
template <class T> class AsyncProvider : public EntryBase {
public:
    using Value = AsyncState<T>;
    using Result = T;
    using Builder = std::function<QCoro::Task<T>(Ref)>;
    AsyncProvider(const char *name, Builder builder, bool autoDispose = false)
        : EntryBase(name, autoDispose), m_builder(std::move(builder))
    {}
    void build(RegistryNode &node, Ref &ref) const override { buildWith(node, ref, m_builder); }
    static void buildWith(RegistryNode &node, Ref &ref, const Builder &builder);

private:
    Builder m_builder;
};

// Family: one entry instance per argument value, arguments compared by value (qHash + ==).
template <class Arg, class E> class Family {
public:
    using Factory = std::function<std::unique_ptr<E>(const Arg &)>;
    explicit Family(Factory factory) : m_factory(std::move(factory)) {}
    Family(const Family &) = delete;
    Family &operator=(const Family &) = delete;

    // The descriptor for one argument. It lives while a registry holds an instance of it; once the last
    // instance is disposed the key is dropped, so do not keep the reference across that.
    const E &operator()(const Arg &arg) const
    {
        auto it = m_members.find(arg);
        if (it == m_members.end()) {
            it = m_members.emplace(arg, m_factory(arg)).first;
            it->second->m_release = [this, arg]() { m_members.erase(arg); };
        }
        return *it->second;
    }

    // How many per-argument descriptors are cached now.
    size_t cachedKeys() const { return m_members.size(); }
    // The arguments that have a descriptor now, and the descriptor of one of them if it still has one.
    std::vector<Arg> cachedArgs() const
    {
        std::vector<Arg> out;
        out.reserve(m_members.size());
        for (const auto &member : m_members)
            out.push_back(member.first);
        return out;
    }
    const E *cached(const Arg &arg) const
    {
        auto it = m_members.find(arg);
        return it == m_members.end() ? nullptr : it->second.get();
    }

private:
    struct Hash {
        size_t operator()(const Arg &a) const { return static_cast<size_t>(qHash(a)); }
    };
    Factory m_factory;
    mutable std::unordered_map<Arg, std::unique_ptr<E>, Hash> m_members;
};

// The family types, for declaring a family entry in a header and defining it in a source file.
template <class Arg, class T> using ProviderFamily = Family<Arg, Provider<T>>;
template <class Arg, class O> using StateFamily = Family<Arg, StateProvider<O>>;
template <class Arg, class T> using AsyncFamily = Family<Arg, AsyncProvider<T>>;

inline constexpr bool kAutoDispose = true;

template <class Arg, class T>
auto providerFamily(const char *name, std::function<T(Ref &, const Arg &)> builder, bool autoDispose = false)
{
    return Family<Arg, Provider<T>>([name, builder, autoDispose](const Arg &arg) {
        return std::make_unique<Provider<T>>(
            name, [builder, arg](Ref &ref) { return builder(ref, arg); }, autoDispose);
    });
}

template <class Arg, class O>
auto stateFamily(const char *name, std::function<std::shared_ptr<O>(Ref &, const Arg &)> builder,
                 bool autoDispose = false)
{
    return Family<Arg, StateProvider<O>>([name, builder, autoDispose](const Arg &arg) {
        return std::make_unique<StateProvider<O>>(
            name, [builder, arg](Ref &ref) { return builder(ref, arg); }, autoDispose);
    });
}

template <class Arg, class T>
auto asyncFamily(const char *name, std::function<QCoro::Task<T>(Ref, Arg)> builder, bool autoDispose = false)
{
    return Family<Arg, AsyncProvider<T>>([name, builder, autoDispose](const Arg &arg) {
        return std::make_unique<AsyncProvider<T>>(
            name, [builder, arg](Ref ref) { return builder(ref, arg); }, autoDispose);
    });
}

// A replacement builder for one entry, for tests.
struct Override {
    const EntryBase *entry;
    NodeBuild build;
};

template <class T> Override overrideWith(const Provider<T> &entry, typename Provider<T>::Builder builder)
{
    return {&entry, [builder](RegistryNode &n, Ref &r) { Provider<T>::buildWith(n, r, builder); }};
}
template <class T> Override overrideWithValue(const Provider<T> &entry, T value)
{
    return {&entry, [value](RegistryNode &n, Ref &) { n.value = value; }};
}
template <class O> Override overrideWith(const StateProvider<O> &entry, typename StateProvider<O>::Builder builder)
{
    return {&entry, [builder](RegistryNode &n, Ref &r) { StateProvider<O>::buildWith(n, r, builder); }};
}
template <class T> Override overrideWithValue(const ValueProvider<T> &entry, T initial)
{
    return {&entry, [initial](RegistryNode &n, Ref &) { n.value = initial; }};
}
template <class T> Override overrideWith(const AsyncProvider<T> &entry, typename AsyncProvider<T>::Builder builder)
{
    return {&entry, [builder](RegistryNode &n, Ref &r) { AsyncProvider<T>::buildWith(n, r, builder); }};
}

// Owns every long-lived service and state owner as a named entry, created on first use.
class ServiceRegistry final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceRegistry)
public:
    explicit ServiceRegistry(std::vector<Override> overrides = {}, QObject *parent = nullptr);
    ~ServiceRegistry() override;

    // Current value, creating the entry if needed; no subscription.
    template <class E> typename E::Value read(const E &entry)
    {
        RegistryNode &node = ensure(entry);
        if (node.buildError)
            std::rethrow_exception(node.buildError);
        return std::any_cast<const typename E::Value &>(node.value);
    }

    // The owner behind a state entry, to call its operations.
    template <class O> std::shared_ptr<O> owner(const StateProvider<O> &entry)
    {
        RegistryNode &node = ensure(entry);
        if (node.buildError)
            std::rethrow_exception(node.buildError);
        return std::static_pointer_cast<O>(node.holder);
    }

    // Replaces the value of a value entry; watchers are notified when it differs.
    template <class T> void set(const ValueProvider<T> &entry, T value)
    {
        RegistryNode &node = ensure(entry);
        std::any previous = node.value;
        if (detail::sameValue(std::any_cast<const T &>(previous), value))
            return;
        node.value = std::move(value);
        notify(node, &previous);
    }

    // The result of an async entry, awaited.
    template <class T> QCoro::Task<T> future(const AsyncProvider<T> &entry)
    {
        RegistryNode &node = ensure(entry);
        if (node.buildError)
            std::rethrow_exception(node.buildError);
        auto holder = std::static_pointer_cast<AsyncHolder<T>>(node.holder);
        auto outcome = holder->outcome;
        auto waiting = outcome->wait(outcome);
        T value = co_await std::move(waiting);
        co_return value;
    }

    // Subscribes to changes of an entry; the callback receives previous and next value. After a failed
    // first build there is no previous value: the callback then receives the new value twice.
    template <class E>
    Subscription subscribe(const E &entry,
                           std::function<void(const typename E::Value &, const typename E::Value &)> callback)
    {
        using V = typename E::Value;
        return subscribeRaw(entry, [callback](const std::any *prev, const std::any &next) {
            const V &nextValue = std::any_cast<const V &>(next);
            callback(prev ? std::any_cast<const V &>(*prev) : nextValue, nextValue);
        });
    }

    // Discards the instance; rebuilt on next use, or at once when watched. During the entry's own build
    // this waits until the build has ended.
    void invalidate(const EntryBase &entry);
    // invalidate() for every instance of a family, whatever its argument.
    template <class Arg, class E> void invalidateFamily(const Family<Arg, E> &family)
    {
        // By argument, looked up again each time: discarding one instance may drop its descriptor.
        for (const Arg &arg : family.cachedArgs())
            if (const E *entry = family.cached(arg))
                invalidate(*entry);
    }
    // Whether an instance of the entry exists now.
    bool exists(const EntryBase &entry) const { return m_nodes.contains(&entry); }

private:
    friend class Ref;
    friend class Subscription;
    template <class> friend class StateProvider;
    template <class> friend class AsyncProvider;

    RegistryNode &ensure(const EntryBase &entry);
    Subscription subscribeRaw(const EntryBase &entry, RawCallback cb);
    void unsubscribe(const void *key, quint64 id);
    void notify(RegistryNode &node, const std::any *previous);
    void rebuild(RegistryNode &node);
    void buildNode(RegistryNode &node);
    void discardInstance(RegistryNode &node);
    std::unique_ptr<RegistryNode> takeNode(const EntryBase *entry);
    void scheduleDisposeCheck(const EntryBase *entry);
    void disposeIfUnused(const EntryBase *entry);
    [[noreturn]] void throwCycle(const EntryBase &entry) const;

    std::unordered_map<const EntryBase *, NodeBuild> m_overrides;
    std::unordered_map<const EntryBase *, std::unique_ptr<RegistryNode>> m_nodes;
    std::vector<const EntryBase *> m_creationOrder;
    std::vector<const EntryBase *> m_building; // entries whose builders are running, outermost first
    quint64 m_nextSubscriptionId = 0;
    bool m_destroying = false;
};

// ---- Ref ----

template <class E> auto Ref::read(const E &entry) const
{
    return m_registry->read(entry);
}

// Both watch forms subscribe before reading: when the watched entry has failed, this builder fails too, and the
// subscription rebuilds it once the watched entry builds again.
template <class E> auto Ref::watch(const E &entry)
{
    RegistryNode *self = m_node;
    ServiceRegistry *registry = m_registry;
    std::weak_ptr<bool> alive = m_alive;
    m_node->dependencies.push_back(
        registry->subscribeRaw(entry, [registry, self, alive](const std::any *, const std::any &) {
            if (!alive.expired())
                registry->rebuild(*self);
        }));
    return m_registry->read(entry);
}

template <class E, class Sel> auto Ref::watch(const E &entry, Sel selector)
{
    using V = typename E::Value;
    RegistryNode *self = m_node;
    ServiceRegistry *registry = m_registry;
    std::weak_ptr<bool> alive = m_alive;
    m_node->dependencies.push_back(
        registry->subscribeRaw(entry, [registry, self, alive, selector](const std::any *prev, const std::any &next) {
            if (alive.expired())
                return;
            if (!prev ||
                !detail::sameValue(selector(std::any_cast<const V &>(*prev)), selector(std::any_cast<const V &>(next))))
                registry->rebuild(*self);
        }));
    return selector(m_registry->read(entry));
}

template <class E, class F> void Ref::listen(const E &entry, F callback)
{
    m_node->dependencies.push_back(m_registry->subscribe(
        entry, std::function<void(const typename E::Value &, const typename E::Value &)>(std::move(callback))));
}

template <class E> auto Ref::owner(const E &entry) const
{
    return m_registry->owner(entry);
}

// ---- builders needing the registry ----

template <class O> void StateProvider<O>::buildWith(RegistryNode &node, Ref &ref, const Builder &builder)
{
    std::shared_ptr<O> owner = builder(ref);
    node.value = owner->state();
    node.holder = owner;
    ServiceRegistry *registry = &ref.registry();
    RegistryNode *target = &node;
    std::weak_ptr<bool> alive = node.alive;
    owner->addListener([registry, target, alive](const typename O::State &previous, const typename O::State &next) {
        if (alive.expired())
            return;
        std::any prev(previous);
        target->value = next;
        registry->notify(*target, &prev);
    });
    node.disposeHolder = [owner]() { owner->dispose(); };
}

template <class T> void AsyncProvider<T>::buildWith(RegistryNode &node, Ref &ref, const Builder &builder)
{
    auto holder = std::make_shared<AsyncHolder<T>>();
    node.holder = holder;
    node.value = AsyncState<T>::loading();
    ServiceRegistry *registry = &ref.registry();
    RegistryNode *target = &node;
    std::weak_ptr<bool> alive = node.alive;
    auto outcome = holder->outcome;
    auto publish = [registry, target, alive](AsyncState<T> state) {
        if (alive.expired())
            return;
        std::any prev = target->value;
        target->value = std::move(state);
        registry->notify(*target, &prev);
    };
    // Runs detached; the outcome and the alive flag decide what it may still touch.
    [](QCoro::Task<T> task, std::shared_ptr<SharedOutcome<T>> out, decltype(publish) pub) -> QCoro::Task<> {
        try {
            T value = co_await std::move(task);
            out->setValue(value);
            pub(AsyncState<T>::value(std::move(value)));
        } catch (...) {
            auto error = std::current_exception();
            out->setError(error);
            pub(AsyncState<T>::error(error));
        }
    }(builder(ref), outcome, publish);
}

// Watches entries on behalf of a widget or other QObject; every subscription ends with it.
class RegistryWatcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RegistryWatcher)
public:
    RegistryWatcher(ServiceRegistry &registry, QObject *parent) : QObject(parent), m_registry(&registry) {}

    ServiceRegistry &registry() const { return *m_registry; }

    // Calls back now with the current value and again on every change.
    template <class E, class F> void watch(const E &entry, F callback)
    {
        using V = typename E::Value;
        std::function<void(const V &)> cb(std::move(callback));
        cb(m_registry->read(entry));
        m_subscriptions.push_back(m_registry->subscribe(
            entry, std::function<void(const V &, const V &)>([cb](const V &, const V &next) { cb(next); })));
    }

    // Calls back now with the selected part and again whenever that part changes by value.
    template <class E, class Sel, class F> void watch(const E &entry, Sel selector, F callback)
    {
        using V = typename E::Value;
        using S = std::decay_t<decltype(selector(std::declval<const V &>()))>;
        std::function<void(const S &)> cb(std::move(callback));
        cb(selector(m_registry->read(entry)));
        m_subscriptions.push_back(m_registry->subscribe(
            entry, std::function<void(const V &, const V &)>([cb, selector](const V &prev, const V &next) {
                S a = selector(prev);
                S b = selector(next);
                if (!detail::sameValue(a, b))
                    cb(b);
            })));
    }

    // Calls back with (previous, next) on every change, not now.
    template <class E, class F> void listen(const E &entry, F callback)
    {
        using V = typename E::Value;
        m_subscriptions.push_back(m_registry->subscribe(entry, std::function<void(const V &, const V &)>(callback)));
    }

    void clear() { m_subscriptions.clear(); }

private:
    QPointer<ServiceRegistry> m_registry;
    std::vector<Subscription> m_subscriptions;
};

} // namespace mirelune
