#pragma once

#include "theme/neucolors.h"

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <optional>

class QPainter;

namespace mirelune {

// The outline of a panel: `ink` on all four sides.
struct NeuBorder {
    QColor color;
    double width = 0;

    // Strokes inside `rect` so the outline never leaves the widget.
    void paint(QPainter &painter, const QRectF &rect, double radius) const;
};

// The standard panel: a filled rounded rectangle with an outline and one hard shadow (no blur, no spread).
struct NeuDecoration {
    QColor fill;
    NeuBorder border;
    double radius = 0;
    QPointF shadowOffset;
    QColor shadowColor;

    // The panel's own rectangle inside `bounds`, leaving room for the shadow to the right and below.
    QRectF panelRect(const QRectF &bounds) const;
    void paint(QPainter &painter, const QRectF &bounds) const;
};

NeuDecoration neuDecoration(const NeuColors &colors, std::optional<double> borderRadius = std::nullopt,
                            std::optional<QColor> color = std::nullopt, std::optional<double> offset = std::nullopt);
NeuBorder neuBorder(const NeuColors &colors, std::optional<double> width = std::nullopt);

} // namespace mirelune
