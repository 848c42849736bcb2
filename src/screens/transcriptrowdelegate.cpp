#include "screens/transcriptrowdelegate.h"

#include "screens/transcriptcuemodel.h"
#include "theme/neucolors.h"
#include "theme/neufont.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace mirelune {

namespace {
constexpr int kSide = 24;
// Room between the wash of a row and its text, and between rows.
constexpr int kInner = 12;
constexpr int kGap = 4;
constexpr int kHeaderGap = 4;

QFont textFont(bool active)
{
    return neuFont(TranscriptRowDelegate::kTextSize, active ? QFont::DemiBold : QFont::Normal);
}

QFont headerFont()
{
    return neuFont(12, QFont::DemiBold);
}

double lineStep()
{
    return TranscriptRowDelegate::kTextSize * TranscriptRowDelegate::kLineHeight;
}

// The text laid out in lines `width` wide, each `lineStep` below the last; the lines' text sits in the middle of
// its step as with any line height above one.
void layOut(QTextLayout &layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const double step = lineStep();
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y + (step - line.height()) / 2));
        y += step;
    }
    layout.endLayout();
}

int headerHeight(const QModelIndex &index)
{
    return index.data(TranscriptCueModel::HeaderRole).toString().isEmpty()
               ? 0
               : QFontMetrics(headerFont()).height() + kHeaderGap;
}

} // namespace

TranscriptRowDelegate::TranscriptRowDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), m_view(view) {}

QRect TranscriptRowDelegate::column(const QRect &row)
{
    const int width = std::min(kColumnWidth, std::max(0, row.width() - 2 * (kSide + kInner)));
    return QRect(row.left() + (row.width() - width) / 2, row.top(), width, row.height());
}

void TranscriptRowDelegate::activeChanged(int previous, int next)
{
    m_heights.remove(previous);
    m_heights.remove(next);
    // One new layout serves both rows.
    if (const int row = next >= 0 ? next : previous; row >= 0)
        Q_EMIT sizeHintChanged(m_view->model()->index(row, 0));
}

int TranscriptRowDelegate::heightFor(const QModelIndex &index, int width) const
{
    if (width != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = width;
    }
    if (const auto found = m_heights.constFind(index.row()); found != m_heights.cend())
        return *found;
    const int textWidth = column(QRect(0, 0, width, 0)).width();
    QTextLayout layout(index.data(Qt::DisplayRole).toString(),
                       textFont(index.data(TranscriptCueModel::ActiveRole).toBool()));
    layOut(layout, std::max(1, textWidth));
    const int lines = std::max(1, layout.lineCount());
    const int height =
        kGap + kInner + headerHeight(index) + static_cast<int>(std::ceil(lines * lineStep())) + kInner + kGap;
    m_heights.insert(index.row(), height);
    return height;
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width();
    return QSize(width, heightFor(index, width));
}

void TranscriptRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NeuColors colors = NeuColors::of(option.widget);
    const bool active = index.data(TranscriptCueModel::ActiveRole).toBool();
    const bool interactive = index.data(TranscriptCueModel::InteractiveRole).toBool();
    const bool current = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    const QRect text = column(option.rect);
    const QRectF card = QRectF(text.left() - kInner, option.rect.top() + kGap, text.width() + 2 * kInner,
                               option.rect.height() - 2 * kGap);
    const double radius = colors.tokens.radius;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    if (active) {
        painter->setBrush(withAlpha(colors.tokens.accent, 40));
        painter->drawRoundedRect(card, radius, radius);
    } else if (interactive && (option.state & QStyle::State_MouseOver)) {
        painter->setBrush(colors.tabStrip);
        painter->drawRoundedRect(card, radius, radius);
    }
    if (current) {
        painter->setPen(QPen(colors.ink, std::max(2.0, colors.tokens.borderWidth)));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(card.adjusted(1, 1, -1, -1), radius, radius);
    }

    double y = card.top() + kInner;
    const QString header = index.data(TranscriptCueModel::HeaderRole).toString();
    if (!header.isEmpty()) {
        const QFont font = headerFont();
        const QFontMetrics metrics(font);
        painter->setFont(font);
        painter->setPen(withAlpha(colors.ink, active ? 220 : 150));
        painter->drawText(QRectF(text.left(), y, text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(header, Qt::ElideRight, text.width()));
        y += metrics.height() + kHeaderGap;
    }
    QTextLayout layout(index.data(Qt::DisplayRole).toString(), textFont(active));
    layOut(layout, std::max(1, text.width()));
    painter->setPen(colors.ink);
    layout.draw(painter, QPointF(text.left(), y));
    painter->restore();
}

} // namespace mirelune
