#pragma once

// Runs a task to its end in a nested event loop and returns its value or rethrows its error.
// QCoro::waitFor of QCoro 0.8 never returns when the task throws, so tests that expect errors use this.
//
//   const HttpResponse r = awaitTask(api.get(url));
//   QVERIFY_THROWS_EXCEPTION(TimeoutError, awaitTask(api.get(url)));

#include <QEventLoop>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace mirelune {

namespace awaittask_detail {

template <class T> struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <class T> QCoro::Task<> collect(QCoro::Task<T> task, Outcome<T> *outcome, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace(true);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    loop->quit();
}

} // namespace awaittask_detail

template <class T> T awaitTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    awaittask_detail::Outcome<T> outcome;
    auto runner = awaittask_detail::collect(std::move(task), &outcome, &loop);
    if (!outcome.done)
        loop.exec();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

} // namespace mirelune
