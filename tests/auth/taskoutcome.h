#pragma once

// Runs a coroutine detached and keeps what it ended with, so a test can start several at once and wait with
// QTRY_VERIFY(outcome->done).

#include "core/apperror.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <type_traits>

namespace authtest {

template <class T> struct Outcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::optional<QString> error; // the message of the AppError it threw
};

template <class T> std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                out->value = true;
            } else {
                out->value = co_await std::move(t);
            }
        } catch (const mirelune::AppError &e) {
            out->error = e.message();
        } catch (const std::exception &e) {
            out->error = QString::fromUtf8(e.what());
        }
        out->done = true;
    }(std::move(task), outcome);
    return outcome;
}

} // namespace authtest
