/*
 * Handles the mouse and painting itself and leaves value, range and keyboard to QSlider. A left
 * press starts a drag, and moveTo() turns each pointer position into a value, while fraction()
 * does the reverse for painting.
 */
#include "components/neuslider.h"

#include "theme/neuslidertheme.h"

#include <QMouseEvent>
#include <QPainter>

namespace mirelune {

NeuSlider::NeuSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setAttribute(Qt::WA_Hover);
}

void NeuSlider::setInactiveTrack(std::optional<QColor> color)
{
    m_inactive = std::move(color);
    update();
}

double NeuSlider::fraction() const
{
    const int span = maximum() - minimum();
    // A range of 0 to 100 at value 40 gives 0.4; an empty range gives 0 instead of dividing by
    // zero.
    return span <= 0 ? 0.0 : double(value() - minimum()) / span;
}

void NeuSlider::moveTo(double x)
{
    const double inset = NeuSliderTheme::kTrackInset;
    // At least 1, so a very narrow widget cannot cause a division by zero.
    const double width = std::max(1.0, double(this->width()) - 2 * inset);
    const double f = std::clamp((x - inset) / width, 0.0, 1.0);
    setValue(minimum() + qRound(f * (maximum() - minimum())));
}

void NeuSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = true;
    // Comes before the move, so sliderPressed is emitted ahead of the first value change.
    setSliderDown(true);
    moveTo(event->position().x());
    update();
}

void NeuSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        moveTo(event->position().x());
}

void NeuSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    m_dragging = false;
    setSliderDown(false);
    update();
}

void NeuSlider::paintEvent(QPaintEvent *)
{
    const NeuSliderTheme theme = neuSliderTheme(NeuColors::of(this), m_inactive);
    QPainter painter(this);
    const QRectF bounds = rect();
    theme.paintTrack(painter, bounds, fraction());
    theme.paintThumb(painter, theme.thumbCentre(bounds, fraction()), m_dragging || hasFocus());
}

} // namespace mirelune
