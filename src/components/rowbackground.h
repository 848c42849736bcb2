#pragma once

#include <QStyleOptionViewItem>

class QPainter;

namespace mirelune {

struct NeuColors;

// The background every hand-painted list row shares: a tint under the mouse, and the tint with a ring on the
// current row while its view has the keyboard focus. True when the row is that current one.
bool paintRowBackground(QPainter *painter, const QStyleOptionViewItem &option, const NeuColors &colors);

} // namespace mirelune
