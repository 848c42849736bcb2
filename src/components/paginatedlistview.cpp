#include "components/paginatedlistview.h"

#include "components/paginatedlistviewdelegate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;
using RowKind = PaginatedListViewModel::RowKind;
using Row = PaginatedListViewModel::Row;

PaginatedListView::PaginatedListView(ServiceRegistry &registry, QWidget *parent)
    : QListView(parent), m_watcher(new RegistryWatcher(registry, this)), m_model(new PaginatedListViewModel(this)),
      m_delegate(new PaginatedListViewDelegate(this)), m_stash(new QWidget(this))
{
    m_stash->hide();
    setModel(m_model);
    setItemDelegate(m_delegate);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this]() { maybeLoadMore(true); });
    const auto activate = [this](const QModelIndex &index) {
        const Row row = m_model->rowAt(index.row());
        if (row.kind == RowKind::Item)
            Q_EMIT itemActivated(row.index);
    };
    connect(this, &QListView::clicked, this, activate);
    connect(this, &QListView::activated, this, activate);
}

PaginatedListView::~PaginatedListView()
{
    // Subscriptions end before the members they call into.
    delete m_watcher;
}

void PaginatedListView::setHeader(QWidget *header)
{
    stashComponents();
    delete m_header;
    m_header = header;
    if (header)
        header->setParent(m_stash);
    rebuild(false);
}

void PaginatedListView::setLeading(const QList<QWidget *> &leading)
{
    stashComponents();
    qDeleteAll(m_leading);
    m_leading.clear();
    for (QWidget *w : leading) {
        w->setParent(m_stash);
        m_leading.append(w);
    }
    rebuild(false);
}

void PaginatedListView::setSectionHeader(QWidget *sectionHeader)
{
    stashComponents();
    delete m_sectionHeader;
    m_sectionHeader = sectionHeader;
    if (sectionHeader)
        sectionHeader->setParent(m_stash);
    rebuild(false);
}

void PaginatedListView::setFooter(const QList<QWidget *> &footer)
{
    stashComponents();
    qDeleteAll(m_footer);
    m_footer.clear();
    for (QWidget *w : footer) {
        w->setParent(m_stash);
        m_footer.append(w);
    }
    rebuild(false);
}

void PaginatedListView::setEmptyMessage(const QString &message)
{
    m_emptyMessage = message;
    rebuild(true);
}

void PaginatedListView::setEmptyPadding(int padding)
{
    m_emptyPadding = padding;
    rebuild(true);
}

void PaginatedListView::setItemRowDelegate(QAbstractItemDelegate *delegate)
{
    m_delegate->setItemDelegate(delegate);
    rebuild(false);
}

PaginatedListViewModel::Shape PaginatedListView::shapeFor(const Page &page) const
{
    PaginatedListViewModel::Shape shape;
    if (m_header)
        shape.prefix.append(Row{RowKind::Header, 0});
    for (int i = 0; i < m_leading.size(); ++i)
        shape.prefix.append(Row{RowKind::Leading, i});
    if (page.isLoading) {
        shape.tail.append(Row{RowKind::Loading, 0});
        return shape;
    }
    if (m_sectionHeader && page.items > 0)
        shape.prefix.append(Row{RowKind::SectionHeader, 0});
    shape.items = page.items;
    if (page.hasError && page.items > 0) {
        shape.tail.append(Row{RowKind::Retry, 0});
    } else if (page.hasMore || page.isLoadingMore) {
        shape.tail.append(Row{RowKind::Loading, 0});
    } else {
        for (int i = 0; i < m_footer.size(); ++i)
            shape.tail.append(Row{RowKind::Footer, i});
    }
    if (page.items == 0 && m_leading.isEmpty() && m_footer.isEmpty())
        shape.tail.append(Row{RowKind::Message, 0});
    return shape;
}

void PaginatedListView::applyPage(const Page &page, PaginatedListViewModel::ItemData itemData, ItemsChange change)
{
    m_page = page;
    m_data = std::move(itemData);
    rebuild(change != ItemsChange::Reset);
}

void PaginatedListView::rebuild(bool itemsKept)
{
    PaginatedListViewModel::Shape shape = shapeFor(m_page);
    const bool noComponents = !m_header && m_leading.isEmpty() && !m_sectionHeader && m_footer.isEmpty();
    // Every row the same height only where that is true: items plus a progress or retry row of item height.
    setUniformItemSizes(noComponents && m_page.items > 0);
    stashComponents();
    if (itemsKept) {
        m_model->update(std::move(shape), m_data, true);
    } else {
        const int scroll = verticalScrollBar()->value();
        m_model->update(std::move(shape), m_data, false);
        placeWidgets();
        executeDelayedItemsLayout();
        // Putting the position back is no user scroll.
        m_restoringScroll = true;
        verticalScrollBar()->setValue(scroll);
        m_restoringScroll = false;
        return;
    }
    placeWidgets();
}

void PaginatedListView::stashComponents()
{
    // Index widgets are deleted with their rows; the components must outlive that.
    const auto stash = [this](QWidget *w) {
        if (w && w->parentWidget() != m_stash)
            w->setParent(m_stash);
    };
    stash(m_header);
    stash(m_sectionHeader);
    for (const auto &w : std::as_const(m_leading))
        stash(w);
    for (const auto &w : std::as_const(m_footer))
        stash(w);
}

QWidget *PaginatedListView::wrap(QWidget *component)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(component);
    component->show();
    return box;
}

QWidget *PaginatedListView::progressRow(int padding)
{
    auto *box = new QWidget;
    box->setObjectName(u"loadingRow"_s);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding, padding, padding, padding);
    auto *bar = new QProgressBar(box);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(160);
    layout->addWidget(bar, 0, Qt::AlignCenter);
    return box;
}

QWidget *PaginatedListView::retryRow()
{
    // One line, so the row keeps the item height: what went wrong, then the retry.
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(16, 0, 16, 0);
    auto *label = new QLabel(u"Error: "_s + m_page.errorMessage, box);
    label->setObjectName(u"loadMoreError"_s);
    label->setToolTip(m_page.errorMessage);
    label->setMinimumWidth(0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *button = new QPushButton(u"Retry loading more"_s, box);
    button->setObjectName(u"retryButton"_s);
    button->setFlat(true);
    button->setToolTip(m_page.errorMessage);
    connect(button, &QPushButton::clicked, this, &PaginatedListView::requestMore);
    layout->addWidget(label, 1);
    layout->addWidget(button, 0, Qt::AlignCenter);
    return box;
}

QWidget *PaginatedListView::messageRow()
{
    auto *label = new QLabel(m_page.hasError ? u"Error: "_s + m_page.errorMessage : m_emptyMessage);
    label->setObjectName(u"emptyMessage"_s);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(m_emptyPadding, m_emptyPadding, m_emptyPadding, m_emptyPadding);
    return label;
}

void PaginatedListView::placeWidgets()
{
    const PaginatedListViewModel::Shape &shape = m_model->shape();
    for (int i = 0; i < shape.prefix.size(); ++i) {
        const Row row = shape.prefix.at(i);
        QWidget *component = row.kind == RowKind::Header    ? m_header.data()
                             : row.kind == RowKind::Leading ? m_leading.value(row.index).data()
                                                            : m_sectionHeader.data();
        if (component)
            setIndexWidget(m_model->index(i), wrap(component));
    }
    for (int i = 0; i < shape.tail.size(); ++i) {
        const Row row = shape.tail.at(i);
        QWidget *widget = nullptr;
        switch (row.kind) {
        case RowKind::Loading:
            widget = progressRow(m_page.isLoading ? 24 : 16);
            break;
        case RowKind::Retry:
            widget = retryRow();
            break;
        case RowKind::Footer:
            if (QWidget *component = m_footer.value(row.index))
                widget = wrap(component);
            break;
        case RowKind::Message:
            widget = messageRow();
            break;
        default:
            break;
        }
        if (widget)
            setIndexWidget(m_model->index(m_model->tailRow(i)), widget);
    }
}

void PaginatedListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Headers and messages that wrap grow taller as the list narrows: the rows are measured and placed again, or
    // the items would be drawn over a taller header.
    if (event->size().width() != event->oldSize().width())
        scheduleDelayedItemsLayout();
}

void PaginatedListView::updateGeometries()
{
    QListView::updateGeometries();
    // Rows that do not fill the view give no scrolling to react to: check after every layout too. Queued,
    // because a layout can happen while the controller is still publishing the page it just loaded.
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_checkQueued = false;
            maybeLoadMore(false);
        },
        Qt::QueuedConnection);
}

void PaginatedListView::maybeLoadMore(bool fromScroll)
{
    // A layout change alone must not turn a failed page into a retry loop; a user scroll may retry.
    if (m_restoringScroll || !m_loadMore || m_page.isLoading || !m_page.hasMore || m_page.isLoadingMore)
        return;
    if (!fromScroll && m_page.hasError)
        return;
    const QScrollBar *bar = verticalScrollBar();
    if (bar->value() >= bar->maximum() - kLoadMoreDistance)
        requestMore();
}

void PaginatedListView::requestMore()
{
    if (m_loadMore)
        m_loadMore();
}

} // namespace mirelune
