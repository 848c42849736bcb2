#include "core/serviceregistry.h"

#include "core/logging.h"

#include <QTimer>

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
    // Newest first, so that an entry goes before the entries it was built from.
    for (auto it = m_creationOrder.rbegin(); it != m_creationOrder.rend(); ++it) {
        auto found = m_nodes.find(*it);
        if (found != m_nodes.end())
            discardInstance(*found->second);
    }
    m_nodes.clear();
}

RegistryNode &ServiceRegistry::ensure(const EntryBase &entry)
{
    auto it = m_nodes.find(&entry);
    if (it != m_nodes.end())
        return *it->second;
    auto node = std::make_unique<RegistryNode>();
    node->entry = &entry;
    RegistryNode &ref = *node;
    m_nodes.emplace(&entry, std::move(node));
    m_creationOrder.push_back(&entry);
    buildNode(ref);
    // An auto-disposed entry that was only read goes again once the current work is done.
    if (entry.isAutoDispose())
        scheduleDisposeCheck(&entry);
    return ref;
}

void ServiceRegistry::buildNode(RegistryNode &node)
{
    node.alive = std::make_shared<bool>(true);
    node.buildError = nullptr;
    node.building = true;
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
    node.building = false;
    if (node.rebuildPending) {
        node.rebuildPending = false;
        rebuild(node);
    }
}

void ServiceRegistry::discardInstance(RegistryNode &node)
{
    node.alive.reset();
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
    std::any previous = node.value;
    const bool hadValue = !node.buildError;
    discardInstance(node);
    buildNode(node);
    if (hadValue && !node.buildError && previous.has_value())
        notify(node, previous);
}

void ServiceRegistry::invalidate(const EntryBase &entry)
{
    auto it = m_nodes.find(&entry);
    if (it == m_nodes.end())
        return;
    RegistryNode &node = *it->second;
    if (!node.subscribers.empty()) {
        rebuild(node);
        return;
    }
    discardInstance(node);
    m_nodes.erase(it);
    std::erase(m_creationOrder, &entry);
}

Subscription ServiceRegistry::subscribeRaw(const EntryBase &entry,
                                           std::function<void(const std::any &, const std::any &)> cb)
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

void ServiceRegistry::notify(RegistryNode &node, const std::any &previous)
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
    auto it = m_nodes.find(entry);
    if (it == m_nodes.end() || !it->second->subscribers.empty())
        return;
    auto node = std::move(it->second);
    m_nodes.erase(it);
    std::erase(m_creationOrder, entry);
    discardInstance(*node);
}

} // namespace mirelune
