#include "components/neuswitch.h"

#include "theme/neudecoration.h"

#include <QPainter>
#include <QPainterPath>

namespace mirelune {

NeuSwitch::NeuSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void NeuSwitch::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    const double bw = colors.tokens.borderWidth;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 4, -1, -4);
    const double r = track.height() / 2;
    QPainterPath path;
    path.addRoundedRect(track, r, r);
    painter.fillPath(path, isChecked() ? colors.tokens.accent3 : colors.paper);
    neuBorder(colors).paint(painter, track, r);
    const double thumbR = r - bw - 3;
    const double x = isChecked() ? track.right() - bw - 3 - thumbR : track.left() + bw + 3 + thumbR;
    const QPointF c(x, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.paper);
    painter.drawEllipse(c, thumbR, thumbR);
    if (bw > 0) {
        painter.setPen(QPen(colors.ink, bw * 0.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(c, thumbR, thumbR);
    }
    if (!isEnabled())
        painter.fillPath(path, withAlpha(colors.paper, 120));
}

} // namespace mirelune
