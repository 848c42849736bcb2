#include "core/serviceregistry.h"

#include "core/apperror.h"
#include "core/logging.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace mirelune {

Subscription &Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        reset();
        m_registry = std::move(other.m_registry);
        m_key = other.m_key;
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void Subscription::reset()
{
    const quint64 id = std::exchange(m_id, 0);
    if (id != 0 && m_registry)
        m_registry->unsubscribe(m_key, id);
}

void throwNotWired(const char *entryName)
{
    throw AppError(QStringLiteral("%1 is not wired: the composition root provides it, and a test gives it a fake")
                       .arg(QLatin1String(entryName)));
}

void Ref::onDispose(std::function<void()> callback)
{
    if (mounted())
        m_node->disposeCallbacks.push_back(std::move(callback));
}

void Ref::invalidateSelf()
{
    if (mounted())
        m_registry->invalidate(*m_node->entry);
}

ServiceRegistry::ServiceRegistry(std::vector<Override> overrides, QObject *parent) : QObject(parent)
{
    for (auto &o : overrides)
        m_overrides[o.entry] = std::move(o.build);
}

ServiceRegistry::~ServiceRegistry()
{
    m_destroying = true;
    // Newest first, so that an entry goes before the entries it was built from. Nothing can be added or
    // removed while this runs (ensure and invalidate refuse), but walk a copy all the same.
    const std::vector<const EntryBase *> order = m_creationOrder;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto found = m_nodes.find(*it);
        if (found != m_nodes.end())
            discardInstance(*found->second);
    }
    std::vector<const EntryBase *> held;
    held.reserve(m_nodes.size());
    for (const auto &n : m_nodes)
        held.push_back(n.first);
    m_nodes.clear();
    for (const EntryBase *entry : held)
        entry->detachInstance();
}

RegistryNode &ServiceRegistry::ensure(const EntryBase &entry)
{
    auto it = m_nodes.find(&entry);
    if (it != m_nodes.end()) {
        // Reached again during its own first build: a rebuild still has the last value to give.
        if (it->second->building && !it->second->value.has_value())
            throwCycle(entry);
        return *it->second;
    }
    if (m_destroying)
        throw AppError(QStringLiteral("%1 was requested while the registry is shutting down").arg(entry.name()));
    auto node = std::make_unique<RegistryNode>();
    node->entry = &entry;
    RegistryNode &ref = *node;
    m_nodes.emplace(&entry, std::move(node));
    m_creationOrder.push_back(&entry);
    entry.attachInstance();
    buildNode(ref);
    // An auto-disposed entry that was only read goes again once the current work is done.
    if (entry.isAutoDispose())
        scheduleDisposeCheck(&entry);
    return ref;
}

void ServiceRegistry::throwCycle(const EntryBase &entry) const
{
    QStringList names;
    auto start = std::find(m_building.begin(), m_building.end(), &entry);
    for (auto it = start; it != m_building.end(); ++it)
        names << (*it)->name();
    names << entry.name();
    throw AppError(QStringLiteral("Dependency cycle: %1").arg(names.join(QStringLiteral(" -> "))));
}

void ServiceRegistry::buildNode(RegistryNode &node)
{
    node.alive = std::make_shared<bool>(true);
    node.buildError = nullptr;
    node.building = true;
    m_building.push_back(node.entry);
    Ref ref(this, &node);
    try {
        auto ov = m_overrides.find(node.entry);
        if (ov != m_overrides.end())
            ov->second(node, ref);
        else
            node.entry->build(node, ref);
    } catch (...) {
        node.buildError = std::current_exception();
        qCWarning(lcRegistry).noquote() << "building" << node.entry->name()
                                        << "failed:" << describeException(node.buildError).message;
    }
    m_building.pop_back();
    node.building = false;
    if (std::exchange(node.invalidatePending, false)) {
        // Whoever asked gets the value just built; the instance goes once the current work is done.
        node.rebuildPending = false;
        const EntryBase *entry = node.entry;
        std::weak_ptr<bool> instance = node.alive;
        QTimer::singleShot(0, this, [this, entry, instance]() {
            if (!instance.expired())
                invalidate(*entry);
        });
        return;
    }
    if (std::exchange(node.rebuildPending, false))
        rebuild(node);
}

void ServiceRegistry::discardInstance(RegistryNode &node)
{
    node.alive.reset();
    node.rebuildPending = false;
    node.invalidatePending = false;
    // Subscriptions of the old instance go first, so its inputs can be released.
    auto deps = std::move(node.dependencies);
    node.dependencies.clear();
    deps.clear();
    auto callbacks = std::move(node.disposeCallbacks);
    node.disposeCallbacks.clear();
    for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it)
        (*it)();
    if (auto disposeHolder = std::exchange(node.disposeHolder, nullptr))
        disposeHolder();
    node.holder.reset();
}

void ServiceRegistry::rebuild(RegistryNode &node)
{
    if (m_destroying)
        return;
    if (node.building) {
        node.rebuildPending = true;
        return;
    }
    // The value stays from the last good build, so a failed build in between keeps it as the previous one.
    std::any previous = node.value;
    discardInstance(node);
    buildNode(node);
    if (!node.buildError)
        notify(node, previous.has_value() ? &previous : nullptr);
}

void ServiceRegistry::invalidate(const EntryBase &entry)
{
    if (m_destroying)
        return;
    auto it = m_nodes.find(&entry);
    if (it == m_nodes.end())
        return;
    RegistryNode &node = *it->second;
    if (node.building) {
        node.invalidatePending = true;
        return;
    }
    if (!node.subscribers.empty()) {
        rebuild(node);
        return;
    }
    // Out of the map before any dispose callback runs: a callback may create entries and rehash it.
    auto taken = takeNode(&entry);
    discardInstance(*taken);
    taken.reset();
    entry.detachInstance();
}

std::unique_ptr<RegistryNode> ServiceRegistry::takeNode(const EntryBase *entry)
{
    auto it = m_nodes.find(entry);
    if (it == m_nodes.end())
        return nullptr;
    auto node = std::move(it->second);
    m_nodes.erase(it);
    std::erase(m_creationOrder, entry);
    return node;
}

Subscription ServiceRegistry::subscribeRaw(const EntryBase &entry, RawCallback cb)
{
    RegistryNode &node = ensure(entry);
    const quint64 id = ++m_nextSubscriptionId;
    node.subscribers.emplace(id, std::move(cb));
    return Subscription(QPointer<ServiceRegistry>(this), &entry, id);
}

void ServiceRegistry::unsubscribe(const void *key, quint64 id)
{
    if (m_destroying)
        return;
    auto entry = static_cast<const EntryBase *>(key);
    auto it = m_nodes.find(entry);
    if (it == m_nodes.end())
        return;
    it->second->subscribers.erase(id);
    if (entry->isAutoDispose() && it->second->subscribers.empty())
        scheduleDisposeCheck(entry);
}

void ServiceRegistry::notify(RegistryNode &node, const std::any *previous)
{
    const EntryBase *entry = node.entry;
    std::vector<quint64> ids;
    ids.reserve(node.subscribers.size());
    for (const auto &s : node.subscribers)
        ids.push_back(s.first);
    for (quint64 id : ids) {
        // A subscriber may dispose the entry itself; look it up each time.
        auto it = m_nodes.find(entry);
        if (it == m_nodes.end())
            return;
        auto sub = it->second->subscribers.find(id);
        if (sub == it->second->subscribers.end())
            continue;
        auto callback = sub->second;
        callback(previous, it->second->value);
    }
}

void ServiceRegistry::scheduleDisposeCheck(const EntryBase *entry)
{
    // Deferred: a watcher that rebuilds drops and retakes its subscriptions in one go.
    QTimer::singleShot(0, this, [this, entry]() { disposeIfUnused(entry); });
}

void ServiceRegistry::disposeIfUnused(const EntryBase *entry)
{
    // The entry pointer may name a family descriptor that has gone since; only the map is consulted before
    // the node is found.
    auto it = m_nodes.find(entry);
    if (it == m_nodes.end() || !it->second->subscribers.empty() || it->second->building || !it->first->isAutoDispose())
        return;
    auto node = takeNode(entry);
    discardInstance(*node);
    node.reset();
    entry->detachInstance();
}

} // namespace mirelune
