#include "components/countrowdelegate.h"

#include "theme/neucolors.h"

#include <QPainter>

namespace mirelune {

namespace {
constexpr int kPadding = 16;

QFont rowFont(int pixelSize, QFont::Weight weight)
{
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}
} // namespace

void CountRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NeuColors colors = NeuColors::of(option.widget);
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool current = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    if ((option.state & QStyle::State_MouseOver) || current)
        painter->fillRect(r, colors.tabStrip);
    if (current) {
        painter->setPen(QPen(colors.ink, std::max(2.0, colors.tokens.borderWidth)));
        painter->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), colors.tokens.radius, colors.tokens.radius);
    }
    const QString count = index.data(kCountRole).toString();
    const QFont countFont = rowFont(14, QFont::Medium);
    const int countWidth = count.isEmpty() ? 0 : QFontMetrics(countFont).horizontalAdvance(count) + 12;
    const QRect text(r.left() + kPadding, r.top(), r.width() - 2 * kPadding - countWidth, r.height());
    const QFont label = rowFont(16, QFont::DemiBold);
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
    painter->fillRect(QRectF(r.left() + kPadding, r.bottom(), r.width() - 2 * kPadding, 1), withAlpha(colors.ink, 40));
    painter->restore();
}

QSize CountRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

} // namespace mirelune
