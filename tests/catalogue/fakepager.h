/*
 * Lets a test stand in for a paged data source: calling the loader records the request and returns
 * a task that waits on an outcome the test settles later. A test lets the code under test ask,
 * inspects the limit and offset, then answers or fails the newest request.
 */
#pragma once

#include "core/singleflight.h"
#include "providers/pagedlistcontroller.h"

#include <QList>

#include <memory>
#include <stdexcept>

// A page loader whose pages the test answers by hand, one request at a time.
template <class T> class FakePager {
public:
    struct Request {
        int limit;
        int offset;
        std::shared_ptr<mirelune::SharedOutcome<QList<T>>> outcome;
    };

    typename mirelune::PagedListController<T>::PageLoader loader()
    {
        // Captures the shared list and not this, so a loader held elsewhere stays usable after the
        // pager is destroyed.
        auto requests = m_requests;
        return [requests](int limit, int offset) -> QCoro::Task<QList<T>> {
            auto outcome = std::make_shared<mirelune::SharedOutcome<QList<T>>>();
            requests->append(Request{limit, offset, outcome});
            return outcome->wait(outcome);
        };
    }

    const QList<Request> &requests() const { return *m_requests; }
    int count() const { return static_cast<int>(m_requests->size()); }
    // Needs at least one recorded request, as do answer() and fail().
    const Request &last() const { return m_requests->last(); }

    void answer(QList<T> page) { last().outcome->setValue(std::move(page)); }
    void fail(const QString &message)
    {
        last().outcome->setError(std::make_exception_ptr(mirelune::AppError(message)));
    }

private:
    std::shared_ptr<QList<Request>> m_requests = std::make_shared<QList<Request>>();
};

// Numbers first..first+count-1, a stand-in for one page of records.
inline QList<int> numbers(int first, int count)
{
    QList<int> list;
    for (int i = 0; i < count; ++i)
        list.append(first + i);
    return list;
}
