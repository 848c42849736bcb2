/*
 * Gives an abstract button the size of its layout and leaves the look to the child widgets; the
 * only thing it paints itself is the keyboard outline.
 */
#include "components/containerbutton.h"

#include "theme/neucolors.h"

#include <QLayout>
#include <QPainter>

namespace mirelune {

ContainerButton::ContainerButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize ContainerButton::sizeHint() const
{
    // Without a layout the size is invalid, which to Qt means no recommendation.
    return layout() ? layout()->sizeHint() : QSize();
}

QSize ContainerButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize();
}

bool ContainerButton::hasHeightForWidth() const
{
    return layout() && layout()->hasHeightForWidth();
}

int ContainerButton::heightForWidth(int width) const
{
    // -1 is Qt's answer for a height that does not depend on the width.
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

void ContainerButton::paintEvent(QPaintEvent *)
{
    // The outline marks where the keyboard is, not where the mouse last clicked.
    if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors.ink, std::max(2.0, colors.tokens.borderWidth), Qt::DashLine));
    // One pixel in, so a pen 2 wide stays inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

} // namespace mirelune
