#pragma once

#include "core/apperror.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace mirelune {

// Replacements for PagedState::copyWith; unset fields are kept.
template <class T> struct PagedStateChanges {
    std::optional<QList<T>> items = std::nullopt;
    std::optional<bool> isLoadingMore = std::nullopt;
    std::optional<bool> hasMore = std::nullopt;
    std::exception_ptr error = nullptr;
    bool clearError = false;
};

// What a paged list has loaded so far and what it is doing.
template <class T> struct PagedState {
    // Server order, pages appended in order.
    QList<T> items;
    // True while the first page loads (and initially).
    bool isLoading = true;
    // True while a further page loads.
    bool isLoadingMore = false;
    bool hasMore = true;
    // The failure of the last load, if any.
    std::exception_ptr error = nullptr;

    bool hasError() const { return static_cast<bool>(error); }
    QString errorMessage() const { return error ? describeException(error).message : QString(); }

    // `isLoading` is always kept; `error` is kept unless replaced, and dropped with `clearError`.
    PagedState copyWith(PagedStateChanges<T> changes) const
    {
        PagedState next = *this;
        if (changes.items)
            next.items = std::move(*changes.items);
        if (changes.isLoadingMore)
            next.isLoadingMore = *changes.isLoadingMore;
        if (changes.hasMore)
            next.hasMore = *changes.hasMore;
        if (changes.clearError)
            next.error = nullptr;
        if (changes.error)
            next.error = changes.error;
        return next;
    }
};

} // namespace mirelune
