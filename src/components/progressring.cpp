/*
 * Draws an arc whose angle comes from the clock alone, so no state is kept between calls and rings
 * painted at the same moment point the same way.
 */
#include "components/progressring.h"

#include <QDateTime>
#include <QPainter>

namespace mirelune {

void paintProgressRing(QPainter &painter, const QRectF &rect, const QColor &color, double stroke)
{
    const QRectF ring = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // Qt measures angles anticlockwise, so the minus sign turns the ring clockwise: 250 ms into a
    // second gives -90 degrees.
    const int start = -static_cast<int>(QDateTime::currentMSecsSinceEpoch() % 1000) * 360 / 1000;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // drawArc takes sixteenths of a degree.
    painter.drawArc(ring, start * 16, 270 * 16);
    painter.restore();
}

} // namespace mirelune
