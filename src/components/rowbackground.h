#pragma once

#include <QStyleOptionViewItem>
#include <QVariant>

class QAbstractItemView;
class QEvent;
class QObject;
class QPainter;

namespace mirelune {

struct NeuColors;

// The background every hand-painted list row shares: a tint under the mouse, and the tint with a ring on the
// current row while its view has the keyboard focus. True when the row is that current one.
bool paintRowBackground(QPainter *painter, const QStyleOptionViewItem &option, const NeuColors &colors);
// The hairline under a row, inset from both sides.
void paintRowDivider(QPainter *painter, const QRect &row, const NeuColors &colors);

// For a row delegate's event filter on its view: when `event` is Enter or Return without modifiers pressed in the
// view itself (not in a widget inside its rows, such as a header's buttons), the `role` data of the current row;
// else an invalid variant.
QVariant enteredRowData(const QAbstractItemView *view, const QObject *watched, const QEvent *event, int role);

} // namespace mirelune
