#pragma once

#include "components/paginatedlistviewmodel.h"
#include "core/serviceregistry.h"
#include "providers/pagedlistcontroller.h"

#include <QListView>
#include <QPointer>
#include <QString>

#include <any>
#include <functional>

namespace mirelune {

class PaginatedListViewDelegate;

// A scrolling list over a paged list entry: it shows the loaded items and asks for the next page when the
// user nears the end. Items are rows of one model drawn by a delegate (no widget per row), so lists of
// tens of thousands stay smooth; only the few fixed rows (header, leading, footer, progress, retry,
// message) hold widgets.
class PaginatedListView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaginatedListView)
public:
    // How close to the end, in pixels, the next page is asked for.
    static constexpr int kLoadMoreDistance = 400;

    PaginatedListView(ServiceRegistry &registry, QWidget *parent = nullptr);
    ~PaginatedListView() override;

    // `itemBuilder` gives the data of one item for a role (Qt::DisplayRole at least) to the item delegate.
    template <class T>
    void setSource(const StateProvider<PagedListController<T>> &source,
                   std::function<QVariant(const T &, int role)> itemBuilder);

    // Optional components, owned by the view from here on.
    void setHeader(QWidget *header);
    void setLeading(const QList<QWidget *> &leading);
    void setSectionHeader(QWidget *sectionHeader);
    void setFooter(const QList<QWidget *> &footer);
    void setEmptyMessage(const QString &message);
    void setEmptyPadding(int padding);
    // Draws the item rows; not owned. None paints each item's display text.
    void setItemRowDelegate(QAbstractItemDelegate *delegate);

    PaginatedListViewModel *rowsModel() const { return m_model; }
    int itemCount() const { return m_page.items; }
    template <class T> T itemAt(int index) const { return items<T>().at(index); }
    // The items loaded so far.
    template <class T> const QList<T> &items() const { return std::any_cast<const QList<T> &>(m_items); }
    // Model row of item `index`.
    int rowOfItem(int index) const { return m_model->firstItemRow() + index; }

Q_SIGNALS:
    // An item row was clicked or activated.
    void itemActivated(int index);

protected:
    void updateGeometries() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Page {
        int items = 0;
        bool isLoading = true;
        bool isLoadingMore = false;
        bool hasMore = true;
        bool hasError = false;
        QString errorMessage;
    };
    enum class ItemsChange { Reset, Same, Appended };

    void applyPage(const Page &page, PaginatedListViewModel::ItemData itemData, ItemsChange change);
    void rebuild(bool itemsKept);
    PaginatedListViewModel::Shape shapeFor(const Page &page) const;
    void stashComponents();
    void placeWidgets();
    QWidget *wrap(QWidget *component);
    QWidget *progressRow(int padding);
    QWidget *retryRow();
    QWidget *messageRow();
    void maybeLoadMore(bool fromScroll);
    void requestMore();

    RegistryWatcher *m_watcher;
    PaginatedListViewModel *m_model;
    PaginatedListViewDelegate *m_delegate;
    QWidget *m_stash;
    std::function<void()> m_loadMore;
    std::any m_items;
    PaginatedListViewModel::ItemData m_data;
    Page m_page;
    QPointer<QWidget> m_header;
    QList<QPointer<QWidget>> m_leading;
    QPointer<QWidget> m_sectionHeader;
    QList<QPointer<QWidget>> m_footer;
    QString m_emptyMessage;
    int m_emptyPadding = 24;
    bool m_checkQueued = false;
    bool m_restoringScroll = false;
};

template <class T>
void PaginatedListView::setSource(const StateProvider<PagedListController<T>> &source,
                                  std::function<QVariant(const T &, int role)> itemBuilder)
{
    m_watcher->clear();
    ServiceRegistry *registry = &m_watcher->registry();
    const StateProvider<PagedListController<T>> *entry = &source;
    // Read at call time: the entry may have been rebuilt since.
    m_loadMore = [registry, entry]() { registry->owner(*entry)->loadMore(); };
    struct Seen {
        bool any = false;
        PagedState<T> state;
    };
    auto seen = std::make_shared<Seen>();
    m_watcher->watch(source, [this, itemBuilder, seen](const PagedState<T> &s) {
        ItemsChange change = ItemsChange::Reset;
        if (seen->any) {
            const QList<T> &before = seen->state.items;
            if ((before.isEmpty() && s.items.isEmpty()) ||
                (before.constData() == s.items.constData() && before.size() == s.items.size()))
                change = ItemsChange::Same;
            else if (seen->state.isLoadingMore && !s.isLoadingMore && !s.error && s.items.size() >= before.size())
                change = ItemsChange::Appended; // a further page went onto the items the view already has
        }
        seen->any = true;
        seen->state = s;
        const QList<T> items = s.items;
        m_items = items;
        Page page;
        page.items = static_cast<int>(items.size());
        page.isLoading = s.isLoading;
        page.isLoadingMore = s.isLoadingMore;
        page.hasMore = s.hasMore;
        page.hasError = s.hasError();
        page.errorMessage = s.errorMessage();
        applyPage(
            page, [items, itemBuilder](int i, int role) { return itemBuilder(items.at(i), role); }, change);
    });
}

} // namespace mirelune
