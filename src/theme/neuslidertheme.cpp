/*
 * Lays out and paints a slider's track and thumb. thumbCentre maps a fraction onto trackRect, and
 * paintTrack splits its colours at that same point, so the active part ends under the thumb when
 * both get the same bounds and fraction.
 */
#include "theme/neuslidertheme.h"

#include <QPainter>
#include <QPainterPath>

namespace mirelune {

QRectF NeuSliderTheme::trackRect(const QRectF &bounds) const
{
    const double top = bounds.center().y() - kTrackHeight / 2;
    // Bounds narrower than the two insets give a width of 0, not a negative one.
    return QRectF(bounds.left() + kTrackInset, top, std::max(0.0, bounds.width() - 2 * kTrackInset), kTrackHeight);
}

QPointF NeuSliderTheme::thumbCentre(const QRectF &bounds, double fraction) const
{
    const QRectF track = trackRect(bounds);
    return QPointF(track.left() + std::clamp(fraction, 0.0, 1.0) * track.width(), track.center().y());
}

void NeuSliderTheme::paintTrack(QPainter &painter, const QRectF &bounds, double fraction) const
{
    const QRectF track = trackRect(bounds);
    const double r = kTrackHeight / 2;
    QPainterPath bar;
    bar.addRoundedRect(track, r, r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(bar, inactiveTrack);
    const double split = thumbCentre(bounds, fraction).x();
    // Filling the same path again under a clip keeps the rounded left end and gives a straight
    // split. A track from x = 10, 200 wide, at fraction 0.25 splits at 60, so the clip is 50 wide.
    painter.setClipRect(QRectF(track.left(), track.top(), split - track.left(), track.height()));
    painter.fillPath(bar, activeTrack);
    // Without this the outline would stop at the split.
    painter.setClipping(false);
    if (outlineWidth > 0) {
        // Stroked on the bar's edge, as wide as every other outline.
        painter.setPen(QPen(outline, outlineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(bar);
    }
    painter.restore();
}

// Painted back to front: highlight, shadow, disc, outline.
void NeuSliderTheme::paintThumb(QPainter &painter, const QPointF &centre, bool highlighted) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (highlighted) {
        painter.setBrush(overlay);
        // drawEllipse takes radii, so the highlight reaches kThumbSize from the centre on every
        // side.
        painter.drawEllipse(centre, kThumbSize, kThumbSize);
    }
    painter.setBrush(outline);
    painter.drawEllipse(centre + QPointF(kThumbShadow, kThumbShadow), kThumbRadius, kThumbRadius);
    painter.setBrush(thumb);
    painter.drawEllipse(centre, kThumbRadius, kThumbRadius);
    if (outlineWidth > 0) {
        painter.setPen(QPen(outline, outlineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, kThumbRadius, kThumbRadius);
    }
    painter.restore();
}

NeuSliderTheme neuSliderTheme(const NeuColors &colors, std::optional<QColor> inactiveTrack)
{
    NeuSliderTheme theme;
    theme.activeTrack = colors.tokens.accent;
    theme.inactiveTrack = inactiveTrack.value_or(colors.paper);
    theme.thumb = colors.tokens.accent;
    // Alpha 40 of 255, about 16 percent, lets the track show through.
    theme.overlay = withAlpha(colors.tokens.accent, 40);
    theme.outline = colors.ink;
    theme.outlineWidth = colors.tokens.borderWidth;
    return theme;
}

} // namespace mirelune
