/*
 * Checks two list widgets and a filter field, without a server. The paged list reads a provider
 * whose controller is fed by a hand-driven pager, so a test can hold the list in its loading
 * state, then deliver a page or an error and watch the rows change. Progress, message, retry and
 * footer rows are read from the model's shape, and the rest through widget geometry and simulated
 * clicks. The filterable list gets its items directly and is checked for the mapping between shown
 * rows and original indexes.
 */
#include "components/filterablelist.h"
#include "components/listfilterfield.h"
#include "components/paginatedlistview.h"
#include "fakepager.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

using RowKind = PaginatedListViewModel::RowKind;

// The provider below is a file-level constant, so its factory reaches the current test's pager and
// page size through these globals. It reads them when it runs, so both must be set before a view
// is given its source.
FakePager<int> *g_pager = nullptr;
int g_pageSize = 20;

const StateProvider<PagedListController<int>> numbersProvider{
    "numbersProvider", [](Ref &) { return std::make_shared<PagedListController<int>>(g_pager->loader(), g_pageSize); },
    kAutoDispose};

// Roles other than the display role yield an invalid QVariant, which Qt takes as no data.
QVariant numberData(const int &n, int role)
{
    return role == Qt::DisplayRole ? QVariant(u"Item %1"_s.arg(n)) : QVariant();
}

// The kinds of the rows that follow the items, in order. An empty list means that the items end
// the view.
QList<RowKind> tailKinds(const PaginatedListView &view)
{
    QList<RowKind> kinds;
    for (const auto &row : view.rowsModel()->shape().tail)
        kinds.append(row.kind);
    return kinds;
}

// An empty result stands for no message row, which lets the data-driven test compare rows with and
// without a message in the same way.
QString messageText(const PaginatedListView &view)
{
    const auto *label = view.findChild<QLabel *>(u"emptyMessage"_s);
    return label ? label->text() : QString();
}

} // namespace

class TestListWidgets : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakePager<int>> m_pager;
    std::unique_ptr<ServiceRegistry> m_registry;

    // The small fixed size matters: the 200 pixel height decides how near the end of the rows is,
    // and thereby when another page is requested.
    std::unique_ptr<PaginatedListView> makeView()
    {
        auto view = std::make_unique<PaginatedListView>(*m_registry);
        view->setEmptyMessage(u"No stations found"_s);
        view->resize(320, 200);
        view->setSource<int>(numbersProvider, numberData);
        view->show();
        return view;
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so no requests, state or
    // changed page size carry over from the previous one.
    void init()
    {
        m_pager = std::make_unique<FakePager<int>>();
        g_pager = m_pager.get();
        g_pageSize = 20;
        m_registry = std::make_unique<ServiceRegistry>();
    }
    void cleanup()
    {
        // The registry goes before the pager whose loader its controllers use. The views are
        // locals of the test functions, so they are already gone by now.
        m_registry.reset();
        m_pager.reset();
    }

    void showsProgressThenItemsWithATailWhileMoreMayCome()
    {
        auto view = makeView();
        QCOMPARE(tailKinds(*view), QList<RowKind>{RowKind::Loading});
        QCOMPARE(view->rowsModel()->rowCount(), 1);
        m_pager->answer(numbers(0, 20));
        QTRY_COMPARE(view->itemCount(), 20);
        // The page was as long as the limit, 20 of 20, so more may follow and the progress row
        // stays, now below the items.
        QCOMPARE(tailKinds(*view), QList<RowKind>{RowKind::Loading});
        QCOMPARE(view->rowsModel()->index(3).data().toString(), u"Item 3"_s);
        QVERIFY(view->uniformItemSizes());
        // the progress row is as tall as an item, so uniform sizes hold
        const QModelIndex tail = view->rowsModel()->index(view->rowsModel()->rowCount() - 1);
        QCOMPARE(view->itemDelegate()->sizeHint(QStyleOptionViewItem(), tail).height(),
                 view->itemDelegate()->sizeHint(QStyleOptionViewItem(), view->rowsModel()->index(0)).height());
    }

    void endStates_data()
    {
        QTest::addColumn<int>("firstPage");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QList<RowKind>>("tail");
        QTest::addColumn<QString>("message");
        // Five items are fewer than the limit of 20, which marks the end of the list, so no tail
        // row is left.
        QTest::newRow("short page: no progress at the end") << 5 << QString() << QList<RowKind>{} << QString();
        QTest::newRow("empty: message") << 0 << QString() << QList<RowKind>{RowKind::Message} << u"No stations found"_s;
        QTest::newRow("first page fails: error text")
            << 0 << u"HTTP 500"_s << QList<RowKind>{RowKind::Message} << u"Error: HTTP 500"_s;
    }
    void endStates()
    {
        QFETCH(int, firstPage);
        QFETCH(QString, failure);
        QFETCH(QList<RowKind>, tail);
        QFETCH(QString, message);
        auto view = makeView();
        if (failure.isEmpty())
            m_pager->answer(numbers(0, firstPage));
        else
            m_pager->fail(failure);
        // Waits on the state and not on the item count, which is already 0 before the answer in
        // two of the three cases and would prove nothing.
        QTRY_VERIFY(!m_registry->read(numbersProvider).isLoading);
        QCOMPARE(view->itemCount(), firstPage);
        QCOMPARE(tailKinds(*view), tail);
        QCOMPARE(messageText(*view), message);
        QCOMPARE(m_pager->count(), 1); // nothing more is asked for
    }

    void nearingTheEndLoadsTheNextPageAndAppendsRowsInPlace()
    {
        // Must come before makeView(), since the controller takes the page size when it is
        // created.
        g_pageSize = 100;
        auto view = makeView();
        m_pager->answer(numbers(0, 100));
        QTRY_COMPARE(view->itemCount(), 100);
        // Makes sure that the first page reaches beyond the load distance. Otherwise a second
        // request could come without scrolling and the next check would mean nothing.
        QVERIFY(view->verticalScrollBar()->maximum() > PaginatedListView::kLoadMoreDistance);
        QCOMPARE(m_pager->count(), 1); // far from the end
        // The current row serves as a marker: a model reset would lose it, while rows inserted
        // below leave it at 2.
        view->setCurrentIndex(view->rowsModel()->index(2));
        // The spies start after the first page has arrived, so they record only what the second
        // one does to the model.
        QSignalSpy resets(view->rowsModel(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(view->rowsModel(), &QAbstractItemModel::rowsInserted);
        view->scrollToBottom();
        QTRY_COMPARE(m_pager->count(), 2);
        QCOMPARE(m_pager->last().offset, 100);
        m_pager->answer(numbers(100, 100));
        QTRY_COMPARE(view->itemCount(), 200);
        QCOMPARE(resets.count(), 0);
        QVERIFY(inserted.count() >= 1);
        QCOMPARE(view->currentIndex().row(), 2);
        // There are no leading rows, so row and item index are equal. Item 125 is the 26th of the
        // second page, which proves that it was appended at the right place.
        QCOMPARE(view->rowsModel()->index(125).data().toString(), u"Item 125"_s);
        QCOMPARE(m_pager->count(), 2); // still far from the new end
    }

    // Three short rows leave the view without anything to scroll, so the second request has to
    // come without any user action. The single item that answers it is below the limit of 3 and
    // ends the list at 4.
    void rowsThatDoNotFillTheViewAskForMore()
    {
        g_pageSize = 3;
        auto view = makeView();
        m_pager->answer(numbers(0, 3));
        QTRY_COMPARE(m_pager->count(), 2);
        m_pager->answer(numbers(3, 1));
        QTRY_COMPARE(view->itemCount(), 4);
        QCOMPARE(tailKinds(*view), QList<RowKind>{});
        QCOMPARE(m_pager->count(), 2);
    }

    void aFailedLaterPageKeepsItemsAndOffersARetry()
    {
        auto view = makeView();
        m_pager->answer(numbers(0, 20));
        QTRY_COMPARE(view->itemCount(), 20);
        view->scrollToBottom(); // short rows: the end is near at once
        QTRY_COMPARE(m_pager->count(), 2);
        m_pager->fail(u"Bad JSON: \"name\" should be text"_s);
        // After a first page has loaded, an error becomes a retry row below the items and not a
        // message that replaces them.
        QTRY_COMPARE(tailKinds(*view), QList<RowKind>{RowKind::Retry});
        QCOMPARE(view->itemCount(), 20);
        auto *retry = view->findChild<QPushButton *>(u"retryButton"_s);
        QVERIFY(retry);
        QCOMPARE(retry->text(), u"Retry loading more"_s);
        // The button keeps a general text, and the detail of the error goes into its tooltip.
        QVERIFY(retry->toolTip().contains(u"should be text"_s));
        QCOMPARE(m_pager->count(), 2); // no retry by itself
        retry->click();
        QTRY_COMPARE(m_pager->count(), 3);
        // The retry asks for the same page again: the failed request did not move the offset past
        // the 20 items held.
        QCOMPARE(m_pager->last().offset, 20);
        m_pager->answer(numbers(20, 3));
        QTRY_COMPARE(view->itemCount(), 23);
        QCOMPARE(tailKinds(*view), QList<RowKind>{});
    }

    void componentsFrameTheItems()
    {
        // Built by hand and not with makeView(), because the components are set before the source
        // and no empty message is wanted.
        auto view = std::make_unique<PaginatedListView>(*m_registry);
        auto *leading = new QLabel(u"child place"_s);
        auto *section = new QLabel(u"Other places"_s);
        auto *footer = new QLabel(u"the end"_s);
        view->setLeading({leading});
        view->setSectionHeader(section);
        view->setFooter({footer});
        view->setSource<int>(numbersProvider, numberData);
        view->show();
        QCOMPARE(view->rowsModel()->rowAt(0).kind, RowKind::Leading);
        QCOMPARE(tailKinds(*view), QList<RowKind>{RowKind::Loading});
        m_pager->answer({});
        QTRY_VERIFY(!m_registry->read(numbersProvider).isLoading);
        // no items: no section header, and no empty message because there are components
        QCOMPARE(view->rowsModel()->shape().prefix.size(), 1);
        QCOMPARE(tailKinds(*view), QList<RowKind>{RowKind::Footer});
        QCOMPARE(messageText(*view), QString());
        // Components may have a height other than that of an item, so the view must not assume
        // that all rows are equally tall.
        QVERIFY(!view->uniformItemSizes());
        // Loads the same controller again from the start, this time with items, so the view has to
        // bring the section header back.
        m_registry->owner(numbersProvider)->loadInitial();
        m_pager->answer(numbers(0, 2));
        QTRY_COMPARE(view->itemCount(), 2);
        QCOMPARE(view->rowsModel()->rowAt(1).kind, RowKind::SectionHeader);
        QVERIFY(view->indexWidget(view->rowsModel()->index(0))->isAncestorOf(leading));
        QVERIFY(view->indexWidget(view->rowsModel()->index(1))->isAncestorOf(section));
        // Row 0 is the leading component, row 1 the section header, rows 2 and 3 the items, so the
        // footer is row 4. The ancestor check allows for a container around the component.
        QVERIFY(view->indexWidget(view->rowsModel()->index(4))->isAncestorOf(footer));
    }

    // A component that wraps is as tall as the list's width makes it, also after the window narrows.
    void aWrappingComponentGrowsWhenTheListNarrows()
    {
        auto view = std::make_unique<PaginatedListView>(*m_registry);
        auto *about = new QLabel(u"A station that plays the songs of long summer evenings, "
                                 u"with news on the hour and a quiz on Fridays."_s);
        about->setWordWrap(true);
        view->setLeading({about});
        view->resize(600, 400);
        view->setSource<int>(numbersProvider, numberData);
        view->show();
        m_pager->answer(numbers(0, 2));
        QTRY_COMPARE(view->itemCount(), 2);
        const QModelIndex row = view->rowsModel()->index(0);
        // The row has no useful height until the layout has run, so the wide measurement has to
        // wait for it.
        QTRY_VERIFY(view->visualRect(row).height() > 0);
        const int wide = view->visualRect(row).height();

        view->resize(180, 400);
        const QWidget *component = view->indexWidget(row);
        QVERIFY(component && component->hasHeightForWidth());
        const int wanted = component->heightForWidth(view->viewport()->width());
        // Guards the test itself: if the text needed no extra lines at the new width, a row that
        // never grew would pass too.
        QVERIFY(wanted > wide);
        QTRY_COMPARE(view->visualRect(row).height(), wanted);
        // The items follow below it instead of under it.
        QTRY_COMPARE(view->visualRect(view->rowsModel()->index(1)).top(), view->visualRect(row).bottom() + 1);
    }

    void activatingAnItemReportsItsIndex()
    {
        auto view = makeView();
        // Values start at 100 so that index and value differ: item 3 holds 103, and reporting one
        // for the other would show.
        m_pager->answer(numbers(100, 5));
        QTRY_COMPARE(view->itemCount(), 5);
        QSignalSpy activated(view.get(), &PaginatedListView::itemActivated);
        // Goes through rowOfItem() because model rows and item indexes need not coincide once
        // components stand above the items.
        const QRect rect = view->visualRect(view->rowsModel()->index(view->rowOfItem(3)));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toInt(), 3);
        QCOMPARE(view->itemAt<int>(3), 103);
    }

    void filterFieldAppearsFromFortyItems_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("shown");
        QTest::newRow("39") << 39 << false;
        QTest::newRow("40") << 40 << true;
    }
    void filterFieldAppearsFromFortyItems()
    {
        QFETCH(int, count);
        QFETCH(bool, shown);
        FilterableList list;
        list.setItems<int>(
            numbers(0, count), [](const int &n) { return QString::number(n); }, numberData);
        // The list is never shown, so isVisible() would be false in both cases. isHidden() tells
        // whether the field itself was hidden.
        QCOMPARE(!list.filterField()->isHidden(), shown);
        QCOMPARE(list.filterField()->placeholderText(), u"Filter"_s);
        QCOMPARE(list.shownCount(), count);
    }

    void filterMatchesTrimmedQueryInAnyCase()
    {
        const QStringList names{u"Jazz FM"_s, u"Acid jazz"_s, u"Rock"_s, u"JAZZY"_s, u"Blues"_s};
        FilterableList list;
        list.setItems<QString>(
            names, [](const QString &s) { return s; },
            [](const QString &s, int role) { return role == Qt::DisplayRole ? QVariant(s) : QVariant(); });
        // Trimmed and compared without case this is "jaz", which matches the names at 0, 1 and 3.
        // The shown rows 0, 1 and 2 must map back to those original indexes.
        list.setFilterText(u"  JaZ "_s);
        QCOMPARE(list.shownCount(), 3);
        QCOMPARE(list.shownItemIndex(0), 0);
        QCOMPARE(list.shownItemIndex(1), 1);
        QCOMPARE(list.shownItemIndex(2), 3);
        list.setFilterText(u"jazzy"_s); // narrows
        QCOMPARE(list.shownCount(), 1);
        // Widening must search the full list again. Filtering just the one row left by "jazzy"
        // would miss the other two.
        list.setFilterText(u"ja"_s); // widens again
        QCOMPARE(list.shownCount(), 3);
        list.setFilterText(u"zzz"_s);
        QCOMPARE(list.shownCount(), 0);
        list.setFilterText(QString());
        QCOMPARE(list.shownCount(), 5);
        QSignalSpy activated(&list, &FilterableList::itemActivated);
        list.setFilterText(u"blu"_s);
        list.show();
        const QRect rect = list.listView()->visualRect(list.listView()->model()->index(0, 0));
        QTest::mouseClick(list.listView()->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(activated.count(), 1);
        // "Blues" is the only row shown and is clicked at row 0, but the signal must carry 4, its
        // index in the unfiltered list.
        QCOMPARE(activated.at(0).at(0).toInt(), 4);
        QCOMPARE(list.itemAt<QString>(4), u"Blues"_s);
    }

    void filterFieldReportsEveryChangeAndClears()
    {
        ListFilterField field(u"Search stations"_s);
        QSignalSpy changed(&field, &ListFilterField::changed);
        QTest::keyClicks(&field, u"ab"_s);
        // One signal for each key typed, without waiting for Enter or a pause.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().at(0).toString(), u"ab"_s);
        QVERIFY(field.isClearButtonEnabled());
        field.clear();
        // Clearing also has to report a change, with an empty text, or a list that follows the
        // field would stay filtered.
        QCOMPARE(changed.last().at(0).toString(), QString());
        QCOMPARE(field.placeholderText(), u"Search stations"_s);
    }
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestListWidgets)
#include "tst_listwidgets.moc"
