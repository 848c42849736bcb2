/*
 * Packs items into rows from their size hints, with one routine, place(), serving both measuring
 * and moving. heightForWidth() runs it without touching the items and setGeometry() runs it again
 * to position them, so the height reported and the layout made follow the same wrapping. Empty
 * items, such as hidden widgets, take no room in a row.
 */
#include "components/flowlayout.h"

#include <QWidget>

namespace mirelune {

FlowLayout::FlowLayout(QWidget *parent, int spacing) : QLayout(parent)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, though not the widgets in them; takeAt() returns null once the
    // list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::setRowAlignment(Qt::Alignment alignment)
{
    m_rowAlignment = alignment;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // Wrapping can put each item on its own row, so the minimum width is that of the widest item
    // and not the sum.
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one row when there is room.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        width += (width > 0 ? spacing() : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

// Returns the height the items take at the rect's width; moves them there when `apply`.
int FlowLayout::place(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = spacing();
    QList<QLayoutItem *> row;
    int rowWidth = 0;
    int rowHeight = 0;
    int y = area.top();
    auto flush = [&]() {
        if (row.isEmpty())
            return;
        if (apply) {
            int x = area.left();
            // Leftover width is floored at zero, so a row wider than the area starts at its left
            // edge and not before it.
            if (m_rowAlignment & Qt::AlignHCenter)
                x += std::max(0, (area.width() - rowWidth) / 2);
            else if (m_rowAlignment & Qt::AlignRight)
                x += std::max(0, area.width() - rowWidth);
            for (QLayoutItem *item : row) {
                const QSize size = item->sizeHint();
                // Items lower than their row are centred in it: a height of 20 in a row of 30
                // starts 5 down.
                item->setGeometry(QRect(QPoint(x, y + (rowHeight - size.height()) / 2), size));
                x += size.width() + gap;
            }
        }
        // This runs when measuring too, since y is what the height is computed from.
        y += rowHeight + gap;
        row.clear();
        rowWidth = 0;
        rowHeight = 0;
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // The gap counts towards the fit: in a width of 100 with a gap of 6, items 40 and 40 wide
        // fill 86, and a third of 30 would reach 122, so it wraps. An item wider than the area
        // still gets a row, because an empty row is never flushed for it.
        if (!row.isEmpty() && rowWidth + gap + size.width() > area.width())
            flush();
        rowWidth += (row.isEmpty() ? 0 : gap) + size.width();
        rowHeight = std::max(rowHeight, size.height());
        row.append(item);
    }
    flush();
    // Each flush leaves a gap below its row, and the last one is taken off: two rows of 20 with a
    // gap of 6 move y by 52 and use 46. With no visible items y has not moved and only the margins
    // count.
    const int used = y > area.top() ? y - gap - area.top() : 0;
    const QMargins m = contentsMargins();
    return used + m.top() + m.bottom();
}

} // namespace mirelune
