#include "components/fixedrowsview.h"

#include <QAbstractListModel>
#include <QWheelEvent>

namespace mirelune {

class FixedRowsModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void set(int count, FixedRowsView::ItemData itemData)
    {
        beginResetModel();
        m_count = count;
        m_data = std::move(itemData);
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_count || !m_data)
            return {};
        return m_data(index.row(), role);
    }

private:
    int m_count = 0;
    FixedRowsView::ItemData m_data;
};

FixedRowsView::FixedRowsView(QWidget *parent) : QListView(parent), m_model(new FixedRowsModel(this))
{
    setModel(m_model);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    // Rows whose height follows the width are laid out again when the width changes.
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FixedRowsView::setRows(int count, ItemData itemData)
{
    m_model->set(count, std::move(itemData));
    updateGeometry();
}

int FixedRowsView::rowCount() const
{
    return m_model->rowCount();
}

QSize FixedRowsView::sizeHint() const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, std::max(1, viewport()->width()), 0);
    int height = 0;
    for (int row = 0; row < m_model->rowCount(); ++row)
        height += itemDelegate()->sizeHint(option, m_model->index(row, 0)).height();
    return QSize(QListView::sizeHint().width(), height);
}

void FixedRowsView::wheelEvent(QWheelEvent *event)
{
    // Nothing here scrolls: the list around it does.
    event->ignore();
}

void FixedRowsView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Rows whose height follows the width (wrapped titles) change the list's height.
    if (sizeHint().height() != height())
        updateGeometry();
}

void FixedRowsView::focusInEvent(QFocusEvent *event)
{
    // Arriving by Tab lands on the first row, so Enter has something to open.
    if (!currentIndex().isValid() && m_model->rowCount() > 0)
        setCurrentIndex(m_model->index(0, 0));
    QListView::focusInEvent(event);
}

} // namespace mirelune
