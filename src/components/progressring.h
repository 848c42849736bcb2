#pragma once

class QColor;
class QPainter;
class QRectF;

namespace mirelune {

// An indeterminate progress indicator: a three-quarter ring turning once a second, drawn inside `rect`.
// Whoever shows it repaints it while it should turn.
void paintProgressRing(QPainter &painter, const QRectF &rect, const QColor &color, double stroke);

} // namespace mirelune
