/*
 * Paints a row from two model roles, the display text and kCountRole, over the shared row
 * background. The count is measured first, since the label gets only the width it leaves and is
 * elided to that. An empty count takes no space.
 */
#include "components/countrowdelegate.h"

#include "components/rowbackground.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QPainter>

namespace mirelune {

namespace {
constexpr int kPadding = 16;

} // namespace

void CountRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NeuColors colors = NeuColors::of(option.widget);
    const QRect r = option.rect;
    // The view uses the same painter for other rows, so its state is put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintRowBackground(painter, option, colors);
    const QString count = index.data(kCountRole).toString();
    const QFont countFont = neuFont(NeuTextRole::listSubtitle);
    // The 12 is the gap to the label: a count 30 wide takes 42, and in a row 300 wide the label
    // gets 300 - 32 - 42 = 226.
    const int countWidth = count.isEmpty() ? 0 : QFontMetrics(countFont).horizontalAdvance(count) + 12;
    const QRect text(r.left() + kPadding, r.top(), r.width() - 2 * kPadding - countWidth, r.height());
    const QFont label = neuFont(NeuTextRole::listTitle);
    painter->setFont(label);
    painter->setPen(colors.ink);
    painter->drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(label).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
    if (!count.isEmpty()) {
        painter->setFont(countFont);
        painter->setPen(withAlpha(colors.ink, 170));
        painter->drawText(QRect(r.right() - kPadding - countWidth, r.top(), countWidth, r.height()),
                          Qt::AlignRight | Qt::AlignVCenter, count);
    }
    // QRect::bottom() is the last pixel line inside the row, so the separator stays within it.
    painter->fillRect(QRectF(r.left() + kPadding, r.bottom(), r.width() - 2 * kPadding, 1), withAlpha(colors.ink, 40));
    painter->restore();
}

QSize CountRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

} // namespace mirelune
