/*
 * Paints a button as one underlined line of text and sizes it to that text. The size hints and the
 * painting share one padding, so at the preferred width the text shows whole and in less room it
 * ends in an ellipsis. Clicks and keys are left to QAbstractButton.
 */
#include "components/linkbutton.h"

#include "theme/neucolors.h"

#include <QPainter>

namespace mirelune {

namespace {
constexpr int kPad = 3;
}

LinkButton::LinkButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Repaints when the mouse enters or leaves, which paintEvent needs for its underMouse() test.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LinkButton::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A text 50 pixels wide asks for 57, which leaves paintEvent a box of 51.
    return QSize(metrics.horizontalAdvance(text()) + 2 * kPad + 1, metrics.height() + 2 * kPad);
}

QSize LinkButton::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(QStringLiteral("Mm")), metrics.height() + 2 * kPad);
}

void LinkButton::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setUnderline(true);
    painter.setFont(f);
    const QRect box = rect().adjusted(kPad, kPad, -kPad, -kPad);
    const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, box.width());
    painter.setPen(withAlpha(colors.ink, underMouse() || isDown() ? 255 : 200));
    painter.drawText(box, int(m_alignment | Qt::AlignVCenter), shown);
    // The focus frame shows only once the keyboard has moved the focus.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        const QRect used = painter.boundingRect(box, int(m_alignment | Qt::AlignVCenter), shown);
        painter.setPen(QPen(colors.ink, std::max(2.0, colors.tokens.borderWidth), Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(used).adjusted(-2, -1, 2, 1), 3, 3);
    }
}

} // namespace mirelune
