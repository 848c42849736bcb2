/*
 * Measures and paints the rows with the same line breakers, so that the height sizeHint reserves
 * fits the lines paint draws. Heights are kept by row number and hold for the text width in
 * m_heightsWidth: heightFor empties them when that width changes, activeChanged drops the two rows
 * whose weight changed, and forgetHeights drops them all. The font follows from the model's
 * ActiveRole, so the model must know its new active row before activeChanged is called.
 */
#include "screens/transcriptrowdelegate.h"

#include "screens/transcriptcuemodel.h"
#include "screens/transcriptlinebreaker.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace mirelune {

namespace {
// The least room between the row's edge and its wash; column() adds kInner on top of it for the
// text.
constexpr int kSide = 24;
// Room between the wash of a row and its text, and between rows.
constexpr int kInner = 12;
constexpr int kGap = 4;
constexpr int kHeaderGap = 4;

// 16 * 1.45 = 23.2 pixels, kept fractional so that ten lines take 232 and not 230.
double lineStep()
{
    return TranscriptRowDelegate::kTextSize * TranscriptRowDelegate::kLineHeight;
}

} // namespace

// Two breakers, because each caches word widths for a single font and the active row uses another
// one.
TranscriptRowDelegate::TranscriptRowDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view), m_view(view),
      m_text(std::make_unique<TranscriptLineBreaker>(neuFont(NeuTextRole::bodyLarge))),
      m_activeText(std::make_unique<TranscriptLineBreaker>(neuFont(NeuTextRole::listTitle))),
      m_header(neuFont(NeuTextRole::label)), m_headerHeight(QFontMetrics(m_header).height())
{}

// Defined here because the unique_ptr members need the complete TranscriptLineBreaker, which the
// header only declares.
TranscriptRowDelegate::~TranscriptRowDelegate() = default;

TranscriptLineBreaker &TranscriptRowDelegate::breakerFor(const QModelIndex &index) const
{
    return index.data(TranscriptCueModel::ActiveRole).toBool() ? *m_activeText : *m_text;
}

int TranscriptRowDelegate::headerHeight(const QModelIndex &index) const
{
    return index.data(TranscriptCueModel::HeaderRole).toString().isEmpty() ? 0 : m_headerHeight + kHeaderGap;
}

QRect TranscriptRowDelegate::column(const QRect &row)
{
    // A row of 1000 has 1000 - 72 = 928 to spare, is capped at 720 and starts 140 in; a row of 400
    // gets 328, starting 36 in. Below 72 the width is 0, not negative.
    const int width = std::min(kColumnWidth, std::max(0, row.width() - 2 * (kSide + kInner)));
    return QRect(row.left() + (row.width() - width) / 2, row.top(), width, row.height());
}

// Either row may be -1 for none; removing that key does nothing.
void TranscriptRowDelegate::activeChanged(int previous, int next)
{
    m_heights.remove(previous);
    m_heights.remove(next);
    // One new layout serves both rows.
    if (const int row = next >= 0 ? next : previous; row >= 0)
        Q_EMIT sizeHintChanged(m_view->model()->index(row, 0));
}

void TranscriptRowDelegate::forgetHeights()
{
    m_heights.clear();
}

int TranscriptRowDelegate::textWidth() const
{
    // As if the scroll bar were always there: its coming and going would otherwise wrap every paragraph anew.
    const int bar = m_view->verticalScrollBar()->isVisible() ? 0 : m_view->verticalScrollBar()->sizeHint().width();
    return column(QRect(0, 0, m_view->viewport()->width() - bar, 0)).width();
}

int TranscriptRowDelegate::heightFor(const QModelIndex &index) const
{
    const int textWidth = this->textWidth();
    // The width is compared on each request, so a resize needs no call of its own to drop stale
    // heights.
    if (textWidth != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = textWidth;
    }
    if (const auto found = m_heights.constFind(index.row()); found != m_heights.cend())
        return *found;
    const int lines =
        static_cast<int>(breakerFor(index).lines(index.data(Qt::DisplayRole).toString(), textWidth).size());
    // Three lines under a header font 15 high give 4 + 12 + (15 + 4) + 70 + 12 + 4 = 121, where 70
    // is 69.6 rounded up so that the last line is not cut.
    const int height =
        kGap + kInner + headerHeight(index) + static_cast<int>(std::ceil(lines * lineStep())) + kInner + kGap;
    m_heights.insert(index.row(), height);
    return height;
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    return QSize(m_view->viewport()->width(), heightFor(index));
}

void TranscriptRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NeuColors colors = NeuColors::of(option.widget);
    const bool active = index.data(TranscriptCueModel::ActiveRole).toBool();
    const bool interactive = index.data(TranscriptCueModel::InteractiveRole).toBool();
    const bool current = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    QRect text = column(option.rect);
    // The width must be the one heightFor measured with, not one taken from option.rect, or the
    // text could wrap into more lines than the row has room for.
    text.setWidth(textWidth());
    text.moveLeft(option.rect.left() + (option.rect.width() - text.width()) / 2);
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
        // A pen 2 wide reaches 1 pixel to either side of its path, so the inset keeps the ring
        // within the card.
        painter->drawRoundedRect(card.adjusted(1, 1, -1, -1), radius, radius);
    }

    // From here y takes the same steps as the sum in heightFor; a change to one needs the same
    // change in the other.
    double y = card.top() + kInner;
    const QString header = index.data(TranscriptCueModel::HeaderRole).toString();
    if (!header.isEmpty()) {
        const QFontMetrics metrics(m_header);
        painter->setFont(m_header);
        painter->setPen(withAlpha(colors.ink, active ? 220 : 150));
        painter->drawText(QRectF(text.left(), y, text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(header, Qt::ElideRight, text.width()));
        y += metrics.height() + kHeaderGap;
    }
    TranscriptLineBreaker &breaker = breakerFor(index);
    const QString body = index.data(Qt::DisplayRole).toString();
    const QFontMetricsF metrics(breaker.font());
    // Each line's text sits in the middle of its step, as with any line height above one.
    const double baseline = (lineStep() - metrics.height()) / 2 + metrics.ascent();
    painter->setFont(breaker.font());
    painter->setPen(colors.ink);
    const QList<TranscriptLineBreaker::Line> lines = breaker.lines(body, text.width());
    // A line's range includes the white space at its end, which is trimmed for drawing only.
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter->drawText(QPointF(text.left(), y + static_cast<double>(i) * lineStep() + baseline),
                          body.sliced(lines.at(i).start, lines.at(i).length).trimmed());
    painter->restore();
}

} // namespace mirelune
