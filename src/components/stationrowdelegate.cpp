/*
 * Paints a station row with a lettered badge, a name and an optional second line. The static data
 * function turns a station into strings for a model to return, and paint works from the display
 * and subtitle roles alone, without needing the station. Positions are worked out from left to
 * right and from top to bottom, so the text depends on the badge and the second line on the height
 * of the first.
 */
#include "components/stationrowdelegate.h"

#include "models/radiostation.h"
#include "theme/neucolors.h"

#include <QPainter>
#include <QPainterPath>

namespace mirelune {

namespace {
constexpr int kPadding = 16;
constexpr int kBadge = 40;

// Sizes are in pixels because the row's height and offsets are too.
QFont interFont(int pixelSize, QFont::Weight weight)
{
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}
} // namespace

QVariant StationRowDelegate::data(const RadioStation &station, int role, const QStringList &omit)
{
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        return station.name;
    if (role == kSubtitleRole) {
        QStringList parts;
        // The caller's omit list is passed on to the place label, and a label left empty adds no
        // part, so no stray separator appears.
        if (const QString place = station.placeLabelOmitting(omit); !place.isEmpty())
            parts << place;
        const QStringList tags = station.tagList();
        // At most four tags are kept, and fewer are fine: "Oslo" with jazz, blues, soul, funk and
        // news reads "Oslo · jazz, blues, soul, funk".
        if (!tags.isEmpty())
            parts << tags.mid(0, 4).join(QStringLiteral(", "));
        return parts.join(QStringLiteral(" · "));
    }
    return {};
}

void StationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NeuColors colors = NeuColors::of(option.widget);
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool current = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    // The tint is filled before the ring and the content, which would otherwise be covered.
    if (hovered || current)
        painter->fillRect(r, colors.tabStrip);
    if (current) {
        painter->setPen(QPen(colors.ink, std::max(2.0, colors.tokens.borderWidth)));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), colors.tokens.radius, colors.tokens.radius);
    }

    // The badge stands where the station's icon will be: its initial on the accent colour.
    const QString name = index.data(Qt::DisplayRole).toString();
    // Dividing by 2.0 keeps the half pixel of an odd remainder: a 72 high row puts the badge 16
    // down, a 73 high one 16.5.
    const QRectF badge(r.left() + kPadding, r.top() + (r.height() - kBadge) / 2.0, kBadge, kBadge);
    painter->setPen(QPen(colors.ink, std::max(1.0, colors.tokens.borderWidth)));
    painter->setBrush(colors.tokens.accent3);
    painter->drawRoundedRect(badge, colors.tokens.radius, colors.tokens.radius);
    painter->setPen(colors.tokens.onAccent);
    painter->setFont(interFont(18, QFont::ExtraBold));
    // Trimming first stops a leading space from becoming the initial; a blank name leaves the
    // badge without a letter.
    painter->drawText(badge, Qt::AlignCenter, name.trimmed().left(1).toUpper());

    // In a row starting at 0 the badge ends at 56 and the text begins at 70.
    const int textLeft = static_cast<int>(badge.right()) + 14;
    // QRect's right is the last pixel inside it, so a 480 wide row leaves 479 - 16 - 70 = 393 for
    // the text.
    const int textWidth = r.right() - kPadding - textLeft;
    const QString subtitle = index.data(kSubtitleRole).toString();
    const QFont title = interFont(16, QFont::DemiBold);
    const QFont sub = interFont(13, QFont::Medium);
    painter->setFont(title);
    painter->setPen(colors.ink);
    const QFontMetrics titleMetrics(title);
    // A title on its own is centred in the row; with a subtitle it starts 12 below the top to
    // leave room underneath.
    const int titleTop = subtitle.isEmpty() ? r.top() + (r.height() - titleMetrics.height()) / 2 : r.top() + 12;
    // The text is shortened with the metrics of the font it is drawn in and the width of its box,
    // so a long name ends in an ellipsis and isn't cut off mid-letter.
    painter->drawText(QRect(textLeft, titleTop, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(name, Qt::ElideRight, textWidth));
    if (!subtitle.isEmpty()) {
        painter->setFont(sub);
        painter->setPen(withAlpha(colors.ink, 170));
        const QFontMetrics subMetrics(sub);
        // The subtitle starts 2 below the title's box, so it follows the title's real font height.
        painter->drawText(QRect(textLeft, titleTop + titleMetrics.height() + 2, textWidth, subMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));
    }
    // The line takes the row's last pixel and comes after the tint, which would hide it.
    painter->fillRect(QRectF(r.left() + kPadding, r.bottom(), r.width() - 2 * kPadding, 1), withAlpha(colors.ink, 40));
    painter->restore();
}

QSize StationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The width follows the option, while the height is the same for each row whether or not it
    // has a subtitle.
    return QSize(option.rect.width(), kRowHeight);
}

} // namespace mirelune
