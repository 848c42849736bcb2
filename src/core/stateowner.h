#pragma once

#include <functional>
#include <map>
#include <memory>

namespace mirelune {

// A token that coroutines of an owner keep across awaits: once the owner is disposed (or destroyed),
// `alive()` is false and the continuation must publish nothing.
class LifeToken {
public:
    LifeToken() = default;
    explicit LifeToken(std::weak_ptr<const bool> flag) : m_flag(std::move(flag)) {}
    bool alive() const { return !m_flag.expired(); }
    explicit operator bool() const { return alive(); }

private:
    std::weak_ptr<const bool> m_flag;
};

// Base of every state owner: holds one immutable state record, replaced whole on every change.
template <class S> class StateOwner {
public:
    using State = S;
    using Listener = std::function<void(const S &previous, const S &next)>;

    explicit StateOwner(S initial) : m_state(std::move(initial)) {}
    virtual ~StateOwner() = default;
    StateOwner(const StateOwner &) = delete;
    StateOwner &operator=(const StateOwner &) = delete;

    const S &state() const { return m_state; }
    bool mounted() const { return static_cast<bool>(m_alive); }
    LifeToken lifeToken() const { return LifeToken(m_alive); }

    // Listeners are called in the order states are replaced. Returns an id for removeListener.
    int addListener(Listener listener)
    {
        const int id = ++m_lastListenerId;
        m_listeners.emplace(id, std::move(listener));
        return id;
    }
    void removeListener(int id) { m_listeners.erase(id); }

    // Ends the owner's life: nothing is published afterwards. Called by the registry.
    void dispose()
    {
        if (!m_alive)
            return;
        m_alive.reset();
        onDispose();
        m_listeners.clear();
    }

protected:
    // Replaces the state and notifies; does nothing once disposed.
    void setState(S next)
    {
        if (!m_alive)
            return;
        S previous = std::exchange(m_state, std::move(next));
        // Copy ids first: a listener may remove itself or others.
        std::vector<int> ids;
        ids.reserve(m_listeners.size());
        for (const auto &entry : m_listeners)
            ids.push_back(entry.first);
        for (int id : ids) {
            auto it = m_listeners.find(id);
            if (it != m_listeners.end()) {
                auto listener = it->second;
                listener(previous, m_state);
            }
        }
    }

    // Hook for subclasses: cancel timers, close clients.
    virtual void onDispose() {}

private:
    S m_state;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::map<int, Listener> m_listeners;
    int m_lastListenerId = 0;
};

} // namespace mirelune
