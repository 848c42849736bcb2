#pragma once

#include "theme/neucolors.h"

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

namespace mirelune {

// How a slider is drawn: a rounded outlined track filled up to the thumb, and a disc thumb with a hard shadow.
struct NeuSliderTheme {
    static constexpr double kTrackHeight = 6;
    static constexpr double kTrackInset = 10;
    static constexpr double kThumbSize = 20;
    static constexpr double kThumbRadius = 9;
    static constexpr double kThumbShadow = 2;

    QColor activeTrack;
    QColor inactiveTrack;
    QColor thumb;
    QColor overlay;
    QColor outline;
    double outlineWidth = 0;

    // The thumb centre for a position 0..1 within `bounds`.
    QPointF thumbCentre(const QRectF &bounds, double fraction) const;
    QRectF trackRect(const QRectF &bounds) const;
    void paintTrack(QPainter &painter, const QRectF &bounds, double fraction) const;
    void paintThumb(QPainter &painter, const QPointF &centre, bool highlighted) const;
};

NeuSliderTheme neuSliderTheme(const NeuColors &colors, std::optional<QColor> inactiveTrack = std::nullopt);

} // namespace mirelune
