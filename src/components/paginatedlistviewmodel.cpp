/*
 * Lays a prefix, a run of items and a tail end to end as one flat list, and finds a row's block by
 * subtracting the block lengths. update() brings in a new shape and data callback, either as a
 * full reset or as row removals and insertions. Row numbers are computed from m_shape, so the
 * shape changes only between a begin call and its matching end call.
 */
#include "components/paginatedlistviewmodel.h"

namespace mirelune {

PaginatedListViewModel::Row PaginatedListViewModel::rowAt(int row) const
{
    const int prefix = firstItemRow();
    if (row < prefix)
        return m_shape.prefix.at(row);
    // With 2 prefix rows and 5 items, row 4 is item 2 and row 7 is tail entry 0.
    if (row < prefix + m_shape.items)
        return Row{RowKind::Item, row - prefix};
    return m_shape.tail.at(row - prefix - m_shape.items);
}

void PaginatedListViewModel::update(Shape next, ItemData data, bool itemsKept)
{
    // The steps below can only append items and swap the tail, so a changed prefix or a shrinking
    // item count needs a reset.
    if (!itemsKept || next.prefix != m_shape.prefix || next.items < m_shape.items) {
        beginResetModel();
        m_shape = std::move(next);
        m_data = std::move(data);
        endResetModel();
        return;
    }
    m_data = std::move(data);
    const bool tailChanged = next.tail != m_shape.tail;
    // The old tail leaves first, while tailRow() still counts with the old number of items.
    if (tailChanged && !m_shape.tail.isEmpty()) {
        beginRemoveRows({}, tailRow(0), tailRow(static_cast<int>(m_shape.tail.size()) - 1));
        m_shape.tail.clear();
        endRemoveRows();
    }
    if (next.items > m_shape.items) {
        // Growing from 20 to 40 items behind one prefix row inserts rows 21 to 40; an unchanged
        // tail moves down.
        beginInsertRows({}, firstItemRow() + m_shape.items, firstItemRow() + next.items - 1);
        m_shape.items = next.items;
        endInsertRows();
    }
    if (tailChanged && !next.tail.isEmpty()) {
        beginInsertRows({}, tailRow(0), tailRow(static_cast<int>(next.tail.size()) - 1));
        m_shape.tail = next.tail;
        endInsertRows();
    } else if (!tailChanged && !m_shape.tail.isEmpty()) {
        // The message text may have changed.
        Q_EMIT dataChanged(index(tailRow(0)), index(tailRow(static_cast<int>(m_shape.tail.size()) - 1)));
    }
}

int PaginatedListViewModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return firstItemRow() + m_shape.items + static_cast<int>(m_shape.tail.size());
}

QVariant PaginatedListViewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row row = rowAt(index.row());
    // This role and the next are answered here for every row kind, so the item callback never
    // receives them.
    if (role == RowKindRole)
        return static_cast<int>(row.kind);
    if (role == PartIndexRole)
        return row.index;
    if (row.kind == RowKind::Item && m_data)
        return m_data(row.index, role);
    return {};
}

Qt::ItemFlags PaginatedListViewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (rowAt(index.row()).kind == RowKind::Item)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

} // namespace mirelune
