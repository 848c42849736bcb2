/*
 * Drives a PagedListController of ints through a FakePager, which records each page request and
 * holds it open until the test answers or fails it. The constructor sends the first request, so
 * each test starts with a load pending; it then answers, lets the event loop run until the
 * controller is idle, and checks the published state. Between those steps the tests call
 * loadMore(), loadInitial() or the edit methods to see which calls are ignored while busy and what
 * survives a failure, a refresh or disposal.
 */
#include "fakepager.h"

#include <QSignalSpy>
#include <QTest>

using namespace mirelune;

namespace {

using Controller = PagedListController<int>;

// Lets the continuation after an answered page run.
void settle()
{
    // Two passes, because handling the first batch of events may post more. Used where no state
    // change is expected, so there is nothing for QTRY_VERIFY to wait on.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestPagedList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsLoadingTheFirstPageAtOnce()
    {
        FakePager<int> pager;
        Controller controller(pager.loader(), 10);
        // No load method has been called; the constructor alone made this request. Its second
        // argument is the page size and becomes the limit.
        QCOMPARE(pager.count(), 1);
        QCOMPARE(pager.last().limit, 10);
        QCOMPARE(pager.last().offset, 0);
        const auto &s = controller.state();
        QVERIFY(s.isLoading);
        QVERIFY(!s.isLoadingMore);
        // Before any answer the list is assumed to go on. That leaves the busy check as the only
        // thing that holds back a loadMore() at this stage.
        QVERIFY(s.hasMore);
        QVERIFY(s.items.isEmpty());
        QVERIFY(!s.hasError());
    }

    void endIsDetectedByAShortPage_data()
    {
        QTest::addColumn<int>("firstPage");
        QTest::addColumn<bool>("hasMore");
        // The end is judged by page length against the limit: 10 of 10 means there may be more, 9
        // of 10 means the end. No total is asked for.
        QTest::newRow("full page") << 10 << true;
        QTest::newRow("short page") << 9 << false;
        QTest::newRow("empty") << 0 << false;
    }
    void endIsDetectedByAShortPage()
    {
        QFETCH(int, firstPage);
        QFETCH(bool, hasMore);
        FakePager<int> pager;
        Controller controller(pager.loader(), 10);
        pager.answer(numbers(0, firstPage));
        // The answer is taken up by a continuation in the event loop, so the state is polled and
        // not read straight after answer().
        QTRY_VERIFY(!controller.state().isLoading);
        QCOMPARE(controller.state().items.size(), firstPage);
        QCOMPARE(controller.state().hasMore, hasMore);
        QVERIFY(!controller.busy());
    }

    void pagesAppendInOrderWithOffsetsAndNoDeduplication()
    {
        FakePager<int> pager;
        Controller controller(pager.loader(), 3);
        pager.answer(numbers(0, 3));
        QTRY_VERIFY(!controller.busy());
        controller.loadMore();
        QVERIFY(controller.state().isLoadingMore);
        // The offset moves on by what was loaded: 0, then 3, then 6 with pages of three.
        QCOMPARE(pager.last().offset, 3);
        pager.answer({2, 3, 4}); // 2 repeats: kept twice
        QTRY_VERIFY(!controller.busy());
        QCOMPARE(controller.state().items, (QList<int>{0, 1, 2, 2, 3, 4}));
        QVERIFY(controller.state().hasMore);
        controller.loadMore();
        QCOMPARE(pager.last().offset, 6);
        // Both earlier pages were full, so the end shows only now: an empty page adds nothing and
        // clears hasMore.
        pager.answer({});
        QTRY_VERIFY(!controller.busy());
        QVERIFY(!controller.state().hasMore);
        QVERIFY(!controller.state().isLoadingMore);
        controller.loadMore(); // nothing more to load
        QCOMPARE(pager.count(), 3);
    }

    void loadsAreOneAtATime()
    {
        FakePager<int> pager;
        Controller controller(pager.loader(), 2);
        controller.loadMore();    // first page still loading
        controller.loadInitial(); // already busy
        // One request after construction and two more calls. Calls made while busy are dropped,
        // not queued, or a second request would follow the answer.
        QCOMPARE(pager.count(), 1);
        pager.answer(numbers(0, 2));
        QTRY_VERIFY(!controller.busy());
        controller.loadMore();
        controller.loadMore(); // a scroll during a load
        controller.loadInitial();
        QCOMPARE(pager.count(), 2);
        // The ignored loadInitial() must not turn the running follow-up load into a first-page
        // load, nor reset the list.
        QVERIFY(!controller.state().isLoading);
    }

    void firstPageFailureLeavesNothingToPull()
    {
        FakePager<int> pager;
        Controller controller(pager.loader(), 5);
        pager.fail(QStringLiteral("HTTP 500"));
        QTRY_VERIFY(!controller.state().isLoading);
        QCOMPARE(controller.state().errorMessage(), QStringLiteral("HTTP 500"));
        // A failed first page clears hasMore, so scrolling cannot repeat the request: the
        // loadMore() below leaves the count at 1.
        QVERIFY(!controller.state().hasMore);
        QVERIFY(controller.state().items.isEmpty());
        controller.loadMore();
        QCOMPARE(pager.count(), 1);
    }

    void laterPageFailureKeepsItemsAndRetries()
    {
        FakePager<int> pager;
        Controller controller(pager.loader(), 2);
        pager.answer(numbers(0, 2));
        QTRY_VERIFY(!controller.busy());
        controller.loadMore();
        pager.fail(QStringLiteral("bad type"));
        QTRY_VERIFY(!controller.busy());
        QCOMPARE(controller.state().items, numbers(0, 2));
        // Unlike a first-page failure, this keeps hasMore set, which is what lets loadMore() act
        // as the retry. The offset stays at 2, so no page is skipped.
        QVERIFY(controller.state().hasMore);
        QVERIFY(!controller.state().isLoadingMore);
        QCOMPARE(controller.state().errorMessage(), QStringLiteral("bad type"));
        controller.loadMore(); // the retry clears the error while it runs
        QVERIFY(!controller.state().hasError());
        QCOMPARE(pager.last().offset, 2);
        pager.answer({2});
        QTRY_VERIFY(!controller.busy());
        QCOMPARE(controller.state().items, numbers(0, 3));
        QVERIFY(!controller.state().hasError());
    }

    void refreshStartsOverFromTheFirstPage()
    {
        FakePager<int> pager;
        Controller controller(pager.loader(), 2);
        pager.answer(numbers(0, 2));
        QTRY_VERIFY(!controller.busy());
        controller.loadInitial();
        QVERIFY(controller.state().isLoading);
        // The old items go when the refresh starts, not when its answer arrives.
        QVERIFY(controller.state().items.isEmpty());
        QCOMPARE(pager.last().offset, 0);
        pager.answer({7});
        QTRY_VERIFY(!controller.busy());
        QCOMPARE(controller.state().items, QList<int>{7});
    }

    void removalDuringALoadIsKept()
    {
        FakePager<int> pager;
        Controller controller(pager.loader(), 3);
        pager.answer(numbers(0, 3));
        QTRY_VERIFY(!controller.busy());
        controller.loadMore();
        // The page in flight must be appended to the list as it is on arrival. Removing 1 from {0,
        // 1, 2} leaves {0, 2}, then 3, 4 and 5 follow; a copy taken when the load began would
        // bring 1 back.
        controller.removeWhere([](int v) { return v == 1; });
        pager.answer({3, 4, 5});
        QTRY_VERIFY(!controller.busy());
        QCOMPARE(controller.state().items, (QList<int>{0, 2, 3, 4, 5}));
    }

    void replaceAndRemovePublishOnlyOnAMatch()
    {
        FakePager<int> pager;
        Controller controller(pager.loader(), 5);
        pager.answer({1, 2, 2, 3});
        QTRY_VERIFY(!controller.busy());
        int published = 0;
        // Added after the first page has settled, so only the edits below are counted.
        controller.addListener([&published](const PagedState<int> &, const PagedState<int> &) { ++published; });
        controller.removeWhere([](int v) { return v == 9; });
        controller.replaceWhere([](int v) { return v == 9; }, 0);
        QCOMPARE(published, 0);
        controller.replaceWhere([](int v) { return v == 2; }, 20); // only the first match
        QCOMPARE(controller.state().items, (QList<int>{1, 20, 2, 3}));
        // Takes out both 1 and the remaining 2 but publishes once: with the replacement before it,
        // that makes two publications in all.
        controller.removeWhere([](int v) { return v < 3; });
        QCOMPARE(controller.state().items, (QList<int>{20, 3}));
        QCOMPARE(published, 2);
        QVERIFY(!controller.state().hasMore);
    }

    void aLoadFinishingAfterDisposalPublishesNothing()
    {
        FakePager<int> pager;
        auto controller = std::make_shared<Controller>(pager.loader(), 2);
        int published = 0;
        controller->addListener([&published](const PagedState<int> &, const PagedState<int> &) { ++published; });
        controller->dispose();
        pager.answer(numbers(0, 2));
        settle();
        QCOMPARE(published, 0);
        // The state stays as it was at disposal; the late page is neither stored nor announced.
        QVERIFY(controller->state().isLoading);
        // and after destruction too
        controller = std::make_shared<Controller>(pager.loader(), 2);
        // Destroys the controller while its page is still pending. There is nothing left to
        // compare, so the check is that answering and running the loop does no harm.
        controller.reset();
        pager.answer(numbers(0, 2));
        settle();
    }

    void copyWithKeepsLoadingFlagAndError()
    {
        PagedState<int> s;
        s.error = std::make_exception_ptr(AppError(QStringLiteral("x")));
        auto t = s.copyWith({.items = QList<int>{1}, .hasMore = false});
        // A new PagedState starts out loading, and copyWith() carries over every field that is not
        // named. That is why removing an error takes its own clearError flag.
        QVERIFY(t.isLoading);
        QCOMPARE(t.errorMessage(), QStringLiteral("x"));
        QVERIFY(!t.copyWith({.clearError = true}).hasError());
    }
};

QTEST_GUILESS_MAIN(TestPagedList)
#include "tst_pagedlist.moc"
