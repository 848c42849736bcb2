#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

namespace mirelune {

class PaginatedListView;

// Paints item rows with the item delegate; the other rows hold widgets and are sized after them. With uniform
// item sizes the progress and retry rows take the item height, so every row really is the same size.
class PaginatedListViewDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaginatedListViewDelegate)
public:
    explicit PaginatedListViewDelegate(PaginatedListView *view);

    // Not owned; none paints the item's display text.
    void setItemDelegate(QAbstractItemDelegate *delegate) { m_itemDelegate = delegate; }
    QAbstractItemDelegate *itemDelegate() const { return m_itemDelegate; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QSize itemSize(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    PaginatedListView *m_view;
    QPointer<QAbstractItemDelegate> m_itemDelegate;
};

} // namespace mirelune
