/*
 * Replaces the combo box's painting with a paper fill, an outline, an arrow and one line of text,
 * leaving selection and the popup to QComboBox.
 */
#include "components/neudropdown.h"

#include "components/iconpainter.h"
#include "theme/neudecoration.h"
#include "theme/neutype.h"

#include <QAbstractItemView>
#include <QPainter>

namespace mirelune {

NeuDropdown::NeuDropdown(QWidget *parent) : QComboBox(parent)
{
    setMinimumHeight(44);
}

void NeuDropdown::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    painter.fillRect(r.adjusted(1, 1, -1, -1), colors.paper);
    neuBorder(colors).paint(painter, r, colors.tokens.radius);
    const double bw = colors.tokens.borderWidth;
    // With a width of 200 and a border of 2, the content spans x 12 to 194, the arrow 170 to 194,
    // and the text stops at 166, four pixels before the arrow.
    const QRectF content = r.adjusted(10 + bw, bw, -(bw + 4), -bw);
    const QRectF arrow(content.right() - 24, content.center().y() - 12, 24, 24);
    IconPainter::paint(painter, arrow, QStringLiteral("arrow_drop_down"), colors.ink);
    // An index of -1 means nothing is chosen.
    const bool hint = currentIndex() < 0;
    painter.setPen(hint ? withAlpha(colors.ink, 120) : colors.ink);
    painter.setFont(neuFont(NeuTextRole::bodyLarge));
    painter.drawText(content.adjusted(0, 0, -28, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     hint ? placeholderText() : currentText());
}

} // namespace mirelune
