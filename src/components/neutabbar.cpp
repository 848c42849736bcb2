#include "components/neutabbar.h"

#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace mirelune {

namespace {

QFont tabFont(bool selected)
{
    return neuFont(selected ? NeuTextRole::tabSelected : NeuTextRole::tab);
}

} // namespace

NeuTabBar::NeuTabBar(QWidget *parent) : QTabBar(parent)
{
    setDrawBase(false);
    setExpanding(true);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

QSize NeuTabBar::tabSizeHint(int index) const
{
    const QFontMetrics fm(tabFont(true));
    return QSize(fm.horizontalAdvance(tabText(index)) + 40, 46);
}

void NeuTabBar::mousePressEvent(QMouseEvent *event)
{
    m_pressed = tabAt(event->position().toPoint());
    update();
    QTabBar::mousePressEvent(event);
}

void NeuTabBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = -1;
    update();
    QTabBar::mouseReleaseEvent(event);
}

void NeuTabBar::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    const NeuTokens &t = colors.tokens;
    const double bw = t.borderWidth;
    const bool dark = colors.paper.lightness() < colors.ink.lightness();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), colors.tabStrip);
    // The page's top outline runs under the unselected tabs; the selected tab covers it.
    if (bw > 0)
        painter.fillRect(QRectF(0, height() - bw, width(), bw), colors.ink);

    const QPoint mouse = mapFromGlobal(QCursor::pos());
    for (int i = 0; i < count(); ++i) {
        const QRectF r = tabRect(i);
        const bool selected = i == currentIndex();
        if (selected) {
            const double R = std::min(t.radiusLarge, std::min(r.width(), r.height()) / 2);
            const double top = r.top() + 4;
            // Filled shape: the tab plus the strip of outline below it.
            QPainterPath body;
            body.moveTo(r.left(), height());
            body.lineTo(r.left(), top + R);
            body.arcTo(QRectF(r.left(), top, 2 * R, 2 * R), 180, -90);
            body.lineTo(r.right() - R, top);
            body.arcTo(QRectF(r.right() - 2 * R, top, 2 * R, 2 * R), 90, -90);
            body.lineTo(r.right(), height());
            body.closeSubpath();
            painter.fillPath(body, colors.paper);
            if (bw > 0) {
                // Open at the bottom: up the left side, round the top, down the right side.
                const double h = bw / 2;
                QPainterPath edge;
                edge.moveTo(r.left() + h, height());
                edge.lineTo(r.left() + h, top + R);
                edge.arcTo(QRectF(r.left() + h, top + h, 2 * (R - h), 2 * (R - h)), 180, -90);
                edge.lineTo(r.right() - R, top + h);
                edge.arcTo(QRectF(r.right() - 2 * R + h, top + h, 2 * (R - h), 2 * (R - h)), 90, -90);
                edge.lineTo(r.right() - h, height());
                painter.setPen(QPen(colors.ink, bw, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(edge);
            }
        } else if (i == m_pressed) {
            painter.fillRect(r, withAlpha(colors.ink, 52));
        } else if (underMouse() && r.contains(mouse)) {
            painter.fillRect(r, withAlpha(colors.ink, dark ? 38 : 22));
        }
        painter.setPen(colors.ink);
        painter.setFont(tabFont(selected));
        painter.drawText(r.adjusted(0, 4, 0, 0), Qt::AlignCenter, tabText(i));
        // Keyboard focus rings the selected tab's label; arrow keys move between tabs.
        if (selected && hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            const QFontMetrics fm(tabFont(true));
            const double w = fm.horizontalAdvance(tabText(i)) + 20;
            const QRectF ring(r.center().x() - w / 2, r.top() + 10, w, r.height() - 16);
            painter.setPen(QPen(colors.ink, std::max(2.0, bw), Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(ring, t.radius, t.radius);
        }
    }
}

} // namespace mirelune
