/*
 * Paints a panel in layers, back to front: shadow, fill, then outline. The shadow is the panel's
 * own shape moved by shadowOffset, and panelRect shrinks the panel beforehand so that both fit the
 * bounds. The free functions build these values from a NeuColors, with optional overrides.
 */
#include "theme/neudecoration.h"

#include <QPainter>
#include <QPainterPath>

namespace mirelune {

void NeuBorder::paint(QPainter &painter, const QRectF &rect, double radius) const
{
    if (width <= 0)
        return;
    // The band between the outer rounded rectangle and the inset one, filled: exact width, no pen geometry.
    QPainterPath outer;
    outer.addRoundedRect(rect, radius, radius);
    const QRectF innerRect = rect.adjusted(width, width, -width, -width);
    QPainterPath band = outer;
    // When the outline leaves no interior, as with width 3 on a rectangle 5 high, the whole shape
    // is filled.
    if (innerRect.isValid()) {
        QPainterPath inner;
        // Reducing the radius by the width keeps the band even round the corners: radius 12 and
        // width 3 give 9.
        const double r = std::max(0.0, radius - width);
        inner.addRoundedRect(innerRect, r, r);
        band = outer.subtracted(inner);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(band, color);
    painter.restore();
}

QRectF NeuDecoration::panelRect(const QRectF &bounds) const
{
    // Bounds of 100 by 40 with offset (4, 4) give a panel of 96 by 36. A negative offset reserves
    // no room.
    return bounds.adjusted(0, 0, -std::max(0.0, shadowOffset.x()), -std::max(0.0, shadowOffset.y()));
}

void NeuDecoration::paint(QPainter &painter, const QRectF &bounds) const
{
    const QRectF panel = panelRect(bounds);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!shadowOffset.isNull()) {
        QPainterPath shadow;
        shadow.addRoundedRect(panel.translated(shadowOffset), radius, radius);
        painter.fillPath(shadow, shadowColor);
    }
    QPainterPath body;
    body.addRoundedRect(panel, radius, radius);
    painter.fillPath(body, fill);
    painter.restore();
    border.paint(painter, panel, radius);
}

NeuDecoration neuDecoration(const NeuColors &colors, std::optional<double> borderRadius, std::optional<QColor> color,
                            std::optional<double> offset)
{
    const double o = offset.value_or(colors.tokens.shadowOffset);
    return NeuDecoration{color.value_or(colors.paper), neuBorder(colors), borderRadius.value_or(colors.tokens.radius),
                         QPointF(o, o), colors.ink};
}

NeuBorder neuBorder(const NeuColors &colors, std::optional<double> width)
{
    return NeuBorder{colors.ink, width.value_or(colors.tokens.borderWidth)};
}

} // namespace mirelune
