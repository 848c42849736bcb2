#include "components/paginatedlistviewdelegate.h"

#include "components/paginatedlistview.h"
#include "components/paginatedlistviewmodel.h"

namespace mirelune {

using RowKind = PaginatedListViewModel::RowKind;

namespace {

RowKind kindOf(const QModelIndex &index)
{
    return static_cast<RowKind>(index.data(PaginatedListViewModel::RowKindRole).toInt());
}

} // namespace

PaginatedListViewDelegate::PaginatedListViewDelegate(PaginatedListView *view) : QStyledItemDelegate(view), m_view(view)
{}

void PaginatedListViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    if (kindOf(index) != RowKind::Item)
        return;
    if (m_itemDelegate)
        m_itemDelegate->paint(painter, option, index);
    else
        QStyledItemDelegate::paint(painter, option, index);
}

QSize PaginatedListViewDelegate::itemSize(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return m_itemDelegate ? m_itemDelegate->sizeHint(option, index) : QStyledItemDelegate::sizeHint(option, index);
}

QSize PaginatedListViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const RowKind kind = kindOf(index);
    if (kind == RowKind::Item)
        return itemSize(option, index);
    const auto *model = static_cast<const PaginatedListViewModel *>(index.model());
    if (m_view->uniformItemSizes() && (kind == RowKind::Loading || kind == RowKind::Retry) && model->shape().items > 0)
        return itemSize(option, model->index(model->firstItemRow()));
    if (const QWidget *widget = m_view->indexWidget(index))
        return QSize(option.rect.width(), widget->sizeHint().height());
    return QSize(option.rect.width(), 0);
}

// Item rows may react to the mouse and keys (buttons painted in the row) and show their own tooltips.
bool PaginatedListViewDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                            const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (kindOf(index) == RowKind::Item && m_itemDelegate)
        return m_itemDelegate->editorEvent(event, model, option, index);
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool PaginatedListViewDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                          const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (kindOf(index) == RowKind::Item && m_itemDelegate)
        return m_itemDelegate->helpEvent(event, view, option, index);
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace mirelune
