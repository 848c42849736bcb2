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
            // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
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
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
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
            // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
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
