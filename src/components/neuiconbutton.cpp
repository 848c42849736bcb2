/*
 * Draws a round button as a wash and focus ring with one icon on top, in the ink colour in effect
 * where it sits. The glyph size determines everything else: sizeHint() adds 16 to it, the widget
 * is fixed at that size, and painting takes the 16 off again. The wash and ring are a free
 * function so that other buttons can share them.
 */
#include "components/neuiconbutton.h"

#include "components/iconpainter.h"
#include "theme/neucolors.h"

#include <QPainter>

namespace mirelune {

NeuIconButton::NeuIconButton(const QString &iconName, const QString &toolTip, QWidget *parent)
    : QAbstractButton(parent), m_iconName(iconName)
{
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The default glyph of 24 gives a button of 40 by 40.
    setFixedSize(sizeHint());
    // Makes Qt repaint on enter and leave, which the hover wash depends on.
    setAttribute(Qt::WA_Hover);
}

void NeuIconButton::setGlyphSize(int size)
{
    // Set before the resize, because sizeHint() reads it.
    m_glyph = size;
    setFixedSize(sizeHint());
    update();
}

void NeuIconButton::setIconName(const QString &name)
{
    m_iconName = name;
    update();
}

void paintIconButtonChrome(QPainter &painter, const QAbstractButton &button, const NeuColors &colors)
{
    const QRectF circle = QRectF(button.rect()).adjusted(2, 2, -2, -2);
    if (button.isDown() || button.underMouse()) {
        painter.setPen(Qt::NoPen);
        // A press takes precedence over hover and doubles the wash's alpha from 28 to 56.
        painter.setBrush(withAlpha(colors.ink, button.isDown() ? 56 : 28));
        painter.drawEllipse(circle);
    }
    // The ring marks where the keyboard is, not where the mouse last clicked.
    if (button.hasFocus() && button.window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(colors.ink, std::max(2.0, colors.tokens.borderWidth)));
        painter.setBrush(Qt::NoBrush);
        // On a 40-pixel button the circle is 36 wide and the ring's path 34, so a 2-pixel pen ends
        // exactly at the circle's edge.
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}

void NeuIconButton::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    // Inside an accent surface the colours in effect are the on-accent ones.
    const QColor content = colors.ink;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintIconButtonChrome(painter, *this, colors);
    QColor glyph = content;
    if (!isEnabled())
        glyph = withAlpha(content, 110);
    IconPainter::paint(painter, QRectF(8, 8, width() - 16, height() - 16), m_iconName, glyph);
}

} // namespace mirelune
