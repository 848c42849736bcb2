#pragma once

#include "components/filterablelistmodel.h"

#include <QList>
#include <QWidget>

#include <any>
#include <functional>

class QListView;

namespace mirelune {

class ListFilterField;

// A short client-side list with its own filter field, shown from 40 items on. Rows are drawn by the list
// view's delegate from the model, never as one widget per row.
class FilterableList final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilterableList)
public:
    static constexpr int kFilterFieldFrom = 40;

    explicit FilterableList(QWidget *parent = nullptr);

    // `labelOf` gives the text the filter searches; `itemBuilder` the data of one item for a role.
    template <class T>
    void setItems(QList<T> items, std::function<QString(const T &)> labelOf,
                  std::function<QVariant(const T &, int role)> itemBuilder)
    {
        QStringList labels;
        labels.reserve(items.size());
        for (const T &item : std::as_const(items))
            labels.append(labelOf(item));
        m_items = items;
        setRows(labels, [items, itemBuilder](int i, int role) { return itemBuilder(items.at(i), role); });
    }
    template <class T> T itemAt(int index) const { return std::any_cast<const QList<T> &>(m_items).at(index); }

    QString filterText() const;
    void setFilterText(const QString &text);
    // Shown rows and the item each one stands for.
    int shownCount() const;
    int shownItemIndex(int row) const;

    QListView *listView() const { return m_view; }
    ListFilterField *filterField() const { return m_field; }

Q_SIGNALS:
    // An item was clicked or activated; the index is into the full list.
    void itemActivated(int index);

private:
    void setRows(const QStringList &labels, FilterableListModel::ItemData itemData);

    ListFilterField *m_field;
    QListView *m_view;
    FilterableListModel *m_model;
    std::any m_items;
};

} // namespace mirelune
