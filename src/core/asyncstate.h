/*
 * Holds exactly one of loading, a value or an error in a variant, built through the static
 * factories. Both error factories end with an exception_ptr plus its text, so readers can show the
 * message without rethrowing.
 */
#pragma once

#include "core/apperror.h"

#include <QString>

#include <exception>
#include <optional>
#include <variant>

namespace mirelune {

// Progress of an asynchronous value: loading, a value, or an error with its stack trace.
template <class T> class AsyncState {
public:
    struct Loading {
        bool operator==(const Loading &) const = default;
    };
    struct Error {
        std::exception_ptr error;
        QString message;
        QString stackTrace;
        // exception_ptr compares by identity: two errors made separately from the same text are
        // unequal, while copies of one state are equal. The stack trace takes no part.
        bool operator==(const Error &other) const { return error == other.error && message == other.message; }
    };

    static AsyncState loading() { return AsyncState(Loading{}); }
    static AsyncState value(T v) { return AsyncState(std::move(v)); }
    static AsyncState error(std::exception_ptr e)
    {
        // A null pointer still makes an error state, with an empty message.
        auto info = describeException(e);
        return AsyncState(Error{e, info.message, info.stackTrace});
    }
    static AsyncState error(const QString &message, const QString &stackTrace = {})
    {
        return AsyncState(Error{std::make_exception_ptr(AppError(message, stackTrace)), message, stackTrace});
    }

    bool isLoading() const { return std::holds_alternative<Loading>(m_data); }
    bool hasValue() const { return std::holds_alternative<T>(m_data); }
    bool hasError() const { return std::holds_alternative<Error>(m_data); }

    // The value in the value variant, none otherwise.
    std::optional<T> valueOrNone() const
    {
        if (const T *v = std::get_if<T>(&m_data))
            return *v;
        return std::nullopt;
    }
    // Points into this state, so it is good only until the state is assigned or destroyed; null
    // without a value.
    const T *valuePtr() const { return std::get_if<T>(&m_data); }
    // Throws std::bad_variant_access while loading or after an error.
    const T &requireValue() const { return std::get<T>(m_data); }
    const Error *errorPtr() const { return std::get_if<Error>(&m_data); }
    QString errorMessage() const
    {
        const Error *e = errorPtr();
        return e ? e->message : QString();
    }

    bool operator==(const AsyncState &other) const requires std::equality_comparable<T>
    {
        return m_data == other.m_data;
    }

private:
    explicit AsyncState(std::variant<Loading, T, Error> data) : m_data(std::move(data)) {}
    std::variant<Loading, T, Error> m_data;
};

} // namespace mirelune
