#pragma once

#include <QAbstractListModel>
#include <QList>

#include <functional>

namespace mirelune {

// The rows of a PaginatedListView: a few fixed rows before the items, the items, and a short tail (progress,
// retry, footers or a message). The items are not copied; their data comes from a callback.
class PaginatedListViewModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaginatedListViewModel)
public:
    enum class RowKind { Header, Leading, SectionHeader, Item, Loading, Retry, Footer, Message };
    enum Role { RowKindRole = Qt::UserRole + 1000, PartIndexRole };
    struct Row {
        RowKind kind;
        // Which item, leading component or footer component.
        int index = 0;
        bool operator==(const Row &) const = default;
    };
    struct Shape {
        QList<Row> prefix;
        int items = 0;
        QList<Row> tail;
        bool operator==(const Shape &) const = default;
    };
    using ItemData = std::function<QVariant(int index, int role)>;

    using QAbstractListModel::QAbstractListModel;

    const Shape &shape() const { return m_shape; }
    Row rowAt(int row) const;
    int firstItemRow() const { return static_cast<int>(m_shape.prefix.size()); }
    int tailRow(int tailIndex) const { return firstItemRow() + m_shape.items + tailIndex; }

    // `itemsKept`: the first items of `next` are the current ones, so rows can be inserted instead of reset.
    void update(Shape next, ItemData data, bool itemsKept);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    Shape m_shape;
    ItemData m_data;
};

} // namespace mirelune
