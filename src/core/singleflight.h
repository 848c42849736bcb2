#pragma once

#include "core/completion.h"

#include <QCoroSignal>
#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace mirelune {

// How this code base awaits: never a temporary. g++ 12 mishandles temporaries that have destructors inside a
// co_await expression: such a temporary may be destroyed twice, or while the awaited operation still uses it (seen
// here as a QString argument freed twice when a reply came in). So the task or awaitable is first held in a named
// local and then awaited by std::move, which leaves nothing temporary in the co_await expression:
//
//     QCoro::Task<PlaceNode> loading = api->places(place.cc, region);
//     PlaceNode node = co_await std::move(loading);
//
// The same goes for the awaitables of qCoro(...) and for `co_return co_await ...`. Coroutines take their
// parameters by value, so arguments built on the line that makes the task are safe once that line has ended.

// One shared outcome that several coroutines can await.
template <class T> class SharedOutcome {
public:
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    bool done() const { return m_signal->isDone(); }

    template <class U = T> void setValue(U &&value) requires(!std::is_void_v<T>)
    {
        m_value.emplace(std::forward<U>(value));
        m_signal->complete();
    }
    void setDone() requires std::is_void_v<T>
    {
        m_value.emplace(true);
        m_signal->complete();
    }
    void setError(std::exception_ptr error)
    {
        m_error = std::move(error);
        m_signal->complete();
    }

    // Awaits the outcome; the caller must hold a shared_ptr to this object across the wait.
    QCoro::Task<T> wait(std::shared_ptr<SharedOutcome> self)
    {
        if (!self->done()) {
            auto done = qCoro(self->m_signal.get(), &CompletionSignal::done);
            co_await std::move(done);
        }
        if (self->m_error)
            std::rethrow_exception(self->m_error);
        if constexpr (!std::is_void_v<T>) {
            // QCoro moves from whatever co_return names, so hand it a copy: other waiters still need the value.
            T copy = *self->m_value;
            co_return copy;
        }
    }

private:
    std::unique_ptr<CompletionSignal> m_signal = std::make_unique<CompletionSignal>();
    std::optional<Stored> m_value;
    std::exception_ptr m_error;
};

// Single-flight: while an operation runs, further callers join it instead of starting another.
template <class T> class SingleFlight {
public:
    using Operation = std::function<QCoro::Task<T>()>;

    bool running() const { return static_cast<bool>(*m_current); }

    QCoro::Task<T> run(Operation operation)
    {
        auto outcome = *m_current;
        if (!outcome) {
            outcome = std::make_shared<SharedOutcome<T>>();
            *m_current = outcome;
            drive(std::move(operation), outcome, std::weak_ptr<std::shared_ptr<SharedOutcome<T>>>(m_current));
        }
        auto waiting = outcome->wait(outcome);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(waiting);
        } else {
            T value = co_await std::move(waiting);
            co_return value;
        }
    }

private:
    static QCoro::Task<> drive(Operation operation, std::shared_ptr<SharedOutcome<T>> outcome,
                               std::weak_ptr<std::shared_ptr<SharedOutcome<T>>> slot)
    {
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        try {
            auto running = operation();
            if constexpr (std::is_void_v<T>) {
                co_await std::move(running);
                value.emplace(true);
            } else {
                value.emplace(co_await std::move(running));
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Free the slot before waking the joiners, so a joiner that starts anew gets a fresh run.
        if (auto s = slot.lock(); s && *s == outcome)
            s->reset();
        if (error)
            outcome->setError(error);
        else if constexpr (std::is_void_v<T>)
            outcome->setDone();
        else
            outcome->setValue(std::move(*value));
    }

    std::shared_ptr<std::shared_ptr<SharedOutcome<T>>> m_current =
        std::make_shared<std::shared_ptr<SharedOutcome<T>>>();
};

} // namespace mirelune
