/*
 * Shows one icon in a fixed square, repainting when its name or colour changes.
 */
#include "components/iconview.h"

#include "components/iconpainter.h"
#include "theme/neucolors.h"

#include <QPainter>

namespace mirelune {

IconView::IconView(const QString &name, int size, QWidget *parent) : QWidget(parent), m_name(name), m_size(size)
{
    setFixedSize(size, size);
}

void IconView::setName(const QString &name)
{
    m_name = name;
    update();
}

void IconView::setColor(std::optional<QColor> color)
{
    m_color = std::move(color);
    update();
}

void IconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The theme's ink is looked up at each paint and not stored, so a view without its own colour
    // follows the theme at its next repaint.
    IconPainter::paint(painter, rect(), m_name, m_color.value_or(NeuColors::of(this).ink));
}

} // namespace mirelune
