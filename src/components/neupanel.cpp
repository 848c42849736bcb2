/*
 * Paints a card and keeps its contents margins in step with the outline and shadow of the colours
 * in effect. Fill and radius are optional and go to neuDecoration() as they are, so changing them
 * needs a repaint but no new margins.
 */
#include "components/neupanel.h"

#include "theme/neudecoration.h"

#include <QEvent>
#include <QPainter>

namespace mirelune {

NeuPanel::NeuPanel(QWidget *parent) : QFrame(parent)
{
    updateMargins();
}

void NeuPanel::setFill(std::optional<QColor> color)
{
    m_fill = std::move(color);
    update();
}

void NeuPanel::setRadius(std::optional<double> radius)
{
    m_radius = radius;
    update();
}

void NeuPanel::updateMargins()
{
    const NeuColors colors = NeuColors::of(this);
    const int bw = qCeil(colors.tokens.borderWidth);
    const int shadow = qCeil(colors.tokens.shadowOffset);
    // The shadow falls to the right and below. A border of 2 and a shadow of 4 give 10 at the left
    // and top, 14 at the right and bottom.
    setContentsMargins(bw + 8, bw + 8, bw + shadow + 8, bw + shadow + 8);
}

bool NeuPanel::event(QEvent *e)
{
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::ParentChange)
        updateMargins();
    return QFrame::event(e);
}

void NeuPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    neuDecoration(NeuColors::of(this), m_radius, m_fill).paint(painter, rect());
}

} // namespace mirelune
