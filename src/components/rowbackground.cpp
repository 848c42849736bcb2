/*
 * Holds the drawing and key handling that hand-painted rows have in common, as free functions
 * without state. The background goes under the row's content, so a delegate calls it first; its
 * result tells the delegate whether this is the focused row.
 */
#include "components/rowbackground.h"

#include "theme/neucolors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

namespace mirelune {

bool paintRowBackground(QPainter *painter, const QStyleOptionViewItem &option, const NeuColors &colors)
{
    const bool current = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    if ((option.state & QStyle::State_MouseOver) || current)
        painter->fillRect(option.rect, colors.tabStrip);
    if (current) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(colors.ink, std::max(2.0, colors.tokens.borderWidth)));
        painter->setBrush(Qt::NoBrush);
        // The pen is at least 2 wide and half of it falls outside the path, so at that width the
        // ring's outer edge lies 1 pixel inside the row.
        painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), colors.tokens.radius,
                                 colors.tokens.radius);
        painter->restore();
    }
    return current;
}

void paintRowDivider(QPainter *painter, const QRect &row, const NeuColors &colors)
{
    constexpr int kInset = 16;
    // QRect's bottom is the last pixel inside it, so a 72 high row at 0 gets its line at 71, clear
    // of the next row.
    painter->fillRect(QRectF(row.left() + kInset, row.bottom(), row.width() - 2 * kInset, 1),
                      withAlpha(colors.ink, 40));
}

QVariant enteredRowData(const QAbstractItemView *view, const QObject *watched, const QEvent *event, int role)
{
    if (watched != view || event->type() != QEvent::KeyPress)
        return {};
    // A key that a child widget ignores travels up to the view, so the watched object alone
    // doesn't prove that the view had the focus.
    const QWidget *focus = QApplication::focusWidget();
    if (focus && focus != view && view->isAncestorOf(focus))
        return {};
    const auto *key = static_cast<const QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() != Qt::NoModifier)
        return {};
    // With no current row the index is invalid and so is the variant.
    return view->currentIndex().data(role);
}

} // namespace mirelune
