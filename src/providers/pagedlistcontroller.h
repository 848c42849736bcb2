#pragma once

#include "core/stateowner.h"
#include "providers/pagedlistcontrollerstate.h"

#include <QCoroTask>

#include <functional>

namespace mirelune {

// Loads a long server list page by page (offset and limit) and appends the pages in order.
// Loads run one at a time: a call made while one runs is ignored.
template <class T> class PagedListController : public StateOwner<PagedState<T>> {
public:
    using Item = T;
    // (limit, offset) -> the items of that page.
    using PageLoader = std::function<QCoro::Task<QList<T>>(int limit, int offset)>;
    static constexpr int kDefaultPageSize = 50;

    explicit PagedListController(PageLoader loader, int pageSize = kDefaultPageSize)
        : StateOwner<PagedState<T>>(PagedState<T>{}), m_loader(std::move(loader)), m_pageSize(pageSize)
    {
        loadInitial();
    }

    int pageSize() const { return m_pageSize; }
    bool busy() const { return m_busy; }

    // (Re)loads from the first page, replacing everything.
    QCoro::Task<> loadInitial()
    {
        if (m_busy)
            co_return;
        m_busy = true;
        this->setState(PagedState<T>{});
        const LifeToken life = this->lifeToken();
        // The frame keeps its own copy of the loader, so whatever it captured outlives this owner if need be.
        PageLoader loader = m_loader;
        PagedState<T> next;
        next.isLoading = false;
        try {
            QCoro::Task<QList<T>> loading = loader(m_pageSize, 0);
            QList<T> page = co_await std::move(loading);
            if (!life)
                co_return;
            next.hasMore = page.size() == m_pageSize;
            next.items = std::move(page);
        } catch (...) {
            if (!life)
                co_return;
            next.hasMore = false;
            next.error = std::current_exception();
        }
        this->setState(std::move(next));
        m_busy = false;
    }

    // Loads the next page if there may be one; on failure the loaded items stay and the error is kept for a retry.
    QCoro::Task<> loadMore()
    {
        const PagedState<T> &current = this->state();
        if (m_busy || !current.hasMore || current.isLoading)
            co_return;
        m_busy = true;
        this->setState(current.copyWith({.isLoadingMore = true, .clearError = true}));
        const int offset = static_cast<int>(this->state().items.size());
        const LifeToken life = this->lifeToken();
        PageLoader loader = m_loader;
        try {
            QCoro::Task<QList<T>> loading = loader(m_pageSize, offset);
            QList<T> page = co_await std::move(loading);
            if (!life)
                co_return;
            // Appended to the items as they are now: a removal made meanwhile stays.
            QList<T> items = this->state().items;
            const bool more = page.size() == m_pageSize;
            items.append(std::move(page));
            this->setState(
                this->state().copyWith({.items = std::move(items), .isLoadingMore = false, .hasMore = more}));
        } catch (...) {
            if (!life)
                co_return;
            this->setState(this->state().copyWith({.isLoadingMore = false, .error = std::current_exception()}));
        }
        m_busy = false;
    }

    // Replaces the first item for which `test` holds.
    void replaceWhere(const std::function<bool(const T &)> &test, T item)
    {
        QList<T> items = this->state().items;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (test(*it)) {
                *it = std::move(item);
                this->setState(this->state().copyWith({.items = std::move(items)}));
                return;
            }
        }
    }

    // Removes every item for which `test` holds.
    void removeWhere(const std::function<bool(const T &)> &test)
    {
        QList<T> items = this->state().items;
        if (items.removeIf(test) > 0)
            this->setState(this->state().copyWith({.items = std::move(items)}));
    }

private:
    PageLoader m_loader;
    int m_pageSize;
    bool m_busy = false;
};

} // namespace mirelune
