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

// A component that wraps (text, chips) is as tall as the width of the list makes it.
int widgetHeight(const QWidget *widget, int width)
{
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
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
        return QSize(option.rect.width(), widgetHeight(widget, m_view->viewport()->width()));
    return QSize(option.rect.width(), 0);
}

void PaginatedListViewDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                     const QModelIndex &index) const
{
    // A fixed row's widget spans the list: the item padding of the style sheet is for painted rows, and the row's
    // own width may still be the one from before the list was last resized.
    if (kindOf(index) == RowKind::Item)
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    else
        editor->setGeometry(option.rect.left(), option.rect.top(), m_view->viewport()->width(), option.rect.height());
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
