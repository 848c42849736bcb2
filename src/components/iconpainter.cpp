/*
 * Draws an icon as text, with the font turning the name into a glyph. The pixmap and icon helpers
 * both end in paint(), which saves and restores the painter, so a caller's font and pen are kept.
 */
#include "components/iconpainter.h"

#include <QPainter>
#include <QPixmap>

namespace mirelune {

QFont IconPainter::font(int pixelSize)
{
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(pixelSize);
    // A missing glyph must not be filled in from another font: that would paint the ligature name as text.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void IconPainter::paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color)
{
    painter.save();
    // The shorter side sets the glyph size, so a 40 by 24 rect gets a 24 pixel icon, centred.
    painter.setFont(font(qRound(std::min(rect.width(), rect.height()))));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, name);
    painter.restore();
}

QPixmap IconPainter::pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    // A size of 24 at ratio 2 allocates 48 by 48 pixels, while painting below still uses 24 by 24
    // logical units.
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paint(painter, QRectF(0, 0, size, size), name, color);
    return pm;
}

QIcon IconPainter::icon(const QString &name, const QColor &color, int size)
{
    return QIcon(pixmap(name, size, color, 2.0));
}

} // namespace mirelune
