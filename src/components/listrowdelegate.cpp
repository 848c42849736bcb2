/*
 * Lays out, measures, paints and hit-tests list rows whose content comes from subclasses.
 * layoutFor turns a row rectangle and its content into the places of tile, text, bar and mark;
 * painting, size hints and the mark's hit test all read them, so what is drawn and what reacts
 * stay aligned. Mouse and Space events arrive in editorEvent, Enter in eventFilter, and both lead
 * to activate or trigger. A press is remembered until its release, one at a time.
 */
#include "components/listrowdelegate.h"

#include "components/iconpainter.h"
#include "components/progressring.h"
#include "components/rowbackground.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

namespace mirelune {

namespace {
// Above and below the text of rows sized to it.
constexpr int kVertical = 8;
constexpr int kButtonGlyph = 24;
constexpr int kProgressRing = 24;
constexpr int kBar = 4;
constexpr int kBarGap = 4;
constexpr int kSubtitleGap = 2;
// Between the text and the button.
constexpr int kButtonGap = 8;

// The title broken into at most `maxLines` lines at word boundaries, the last one elided when the text goes on.
QStringList titleLines(const QString &text, int width, int maxLines)
{
    const QFont font = neuFont(NeuTextRole::listTitle);
    const QFontMetrics metrics(font);
    // Even without room there is one line, an empty one, since layoutFor calls first() and size()
    // - 1 on the result.
    if (width <= 0)
        return {QString()};
    if (maxLines <= 1)
        return {metrics.elidedText(text, Qt::ElideRight, width)};
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // A word wider than the row is broken inside rather than running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last allowed line is elided from all the text that is left, not just from its own
        // part, so the ellipsis shows when more follows. With maxLines 2, the first line is taken
        // as wrapped and the second gets everything after it.
        if (lines.size() == maxLines - 1) {
            lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

} // namespace

// The view is the parent too and deletes the delegate with itself, so m_view can be a plain
// pointer.
ListRowDelegate::ListRowDelegate(QAbstractItemView *view, const Metrics &metrics, int recordRole)
    : QStyledItemDelegate(view), m_view(view), m_metrics(metrics), m_recordRole(recordRole)
{
    // Enter does not reach delegates through the view, so it is caught here.
    if (metrics.interactive)
        view->installEventFilter(this);
}

QRect ListRowDelegate::leadingRect(const Metrics &metrics, const QRect &row)
{
    return QRect(row.left() + kPadding, row.top() + (row.height() - metrics.leadingSize) / 2, metrics.leadingSize,
                 metrics.leadingSize);
}

QRect ListRowDelegate::buttonRect(const QRect &row)
{
    // QRect::right() is the last pixel inside, hence the + 1. In a row from 0 to 399 the button
    // starts at 399 - 8 - 40 + 1 = 352 and ends at 391, leaving 8 pixels free.
    return QRect(row.right() - kButtonGap - kButton + 1, row.top() + (row.height() - kButton) / 2, kButton, kButton);
}

QRect ListRowDelegate::titleMarkRect(const Metrics &metrics, const QRect &row, const Content &content)
{
    return layoutFor(metrics, row, content).mark;
}

ListRowDelegate::Layout ListRowDelegate::layoutFor(const Metrics &metrics, const QRect &row, const Content &content)
{
    Layout l;
    l.leading = leadingRect(metrics, row);
    const int left = row.left() + kPadding + metrics.leadingSize + metrics.gap;
    // In a 400 pixel row at 0 with the default metrics and a button, the text starts at 16 + 40 +
    // 14 = 70 and ends at 352 - 8 = 344, so it gets 274 pixels.
    const int right = content.buttonIcon.isEmpty() ? row.right() - kPadding : buttonRect(row).left() - kButtonGap;
    const int width = std::max(0, right - left);
    const bool marked = !content.titleMark.isEmpty();
    // The mark's 18 pixels and a gap of 4 are taken off before the title is wrapped, so the mark
    // fits beside even a full line.
    const int titleWidth = marked ? std::max(0, width - kTitleMark - 4) : width;
    const QFontMetrics titleMetrics(neuFont(NeuTextRole::listTitle));
    const QFontMetrics subtitleMetrics(neuFont(NeuTextRole::listSubtitle));
    l.titleLines = titleLines(content.title, titleWidth, metrics.maxTitleLines);
    // Lines after the first add the line spacing; paint steps by the same amount, so the two must
    // change together.
    const int titleHeight =
        static_cast<int>(l.titleLines.size() - 1) * titleMetrics.lineSpacing() + titleMetrics.height();
    int block = titleHeight;
    if (!content.subtitle.isEmpty())
        block += kSubtitleGap + subtitleMetrics.height();
    if (content.progress)
        block += kBarGap + kBar;
    // A fixed height centres the block. A row sized to its text starts it at kVertical whatever
    // the row's height, which lets sizeHint pass 0.
    const int top = metrics.height > 0 ? row.top() + (row.height() - block) / 2 : row.top() + kVertical;
    l.title = QRect(left, top, titleWidth, titleHeight);
    int bottom = l.title.bottom();
    if (!content.subtitle.isEmpty()) {
        // bottom() is the last pixel used, so bottom + 1 is the first free one.
        l.subtitle = QRect(left, bottom + 1 + kSubtitleGap, width, subtitleMetrics.height());
        bottom = l.subtitle.bottom();
    }
    if (content.progress)
        l.progress = QRect(left, bottom + 1 + kBarGap, width, kBar);
    if (marked) {
        // The mark follows the first line, also when the title wraps; the min keeps it in the room
        // set aside.
        const int shown = std::min(titleMetrics.horizontalAdvance(l.titleLines.first()), titleWidth);
        l.mark = QRect(left + shown + 4, top + (titleMetrics.height() - kTitleMark) / 2, kTitleMark, kTitleMark);
    }
    return l;
}

void ListRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const NeuColors colors = NeuColors::of(option.widget);
    const Content content = contentOf(index);
    const QRect r = option.rect;
    const Layout l = layoutFor(m_metrics, r, content);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_metrics.interactive)
        paintRowBackground(painter, option, colors);
    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : painter->device()->devicePixelRatioF();
    paintLeading(*painter, QRectF(l.leading), index, colors, dpr);

    const QFont title = neuFont(NeuTextRole::listTitle);
    const QFontMetrics titleMetrics(title);
    painter->setFont(title);
    painter->setPen(colors.ink);
    for (int i = 0; i < l.titleLines.size(); ++i)
        painter->drawText(QRect(l.title.left(), l.title.top() + i * titleMetrics.lineSpacing(), l.title.width(),
                                titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, l.titleLines.at(i));
    if (!l.mark.isNull())
        IconPainter::paint(*painter, QRectF(l.mark), content.titleMark, colors.tokens.accent);
    if (!l.subtitle.isNull()) {
        const QFont subtitle = neuFont(NeuTextRole::listSubtitle);
        painter->setFont(subtitle);
        painter->setPen(withAlpha(colors.ink, 170));
        painter->drawText(l.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(subtitle).elidedText(content.subtitle, Qt::ElideRight, l.subtitle.width()));
    }
    if (content.progress) {
        const QRectF track(l.progress);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(colors.ink, 40));
        painter->drawRoundedRect(track, kBar / 2.0, kBar / 2.0);
        painter->setBrush(colors.ink);
        // Keeps the fill inside the track: 1.2 paints a full bar, -0.5 an empty one.
        const double fraction = std::clamp(*content.progress, 0.0, 1.0);
        painter->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fraction, track.height()),
                                 kBar / 2.0, kBar / 2.0);
    }
    // Busy matters only where a buttonIcon has made room for the button; a busy row without one
    // shows no ring.
    if (!content.buttonIcon.isEmpty()) {
        const QRect button = buttonRect(r);
        if (content.busy) {
            const QRectF ring(button.center().x() - kProgressRing / 2.0 + 0.5,
                              button.center().y() - kProgressRing / 2.0 + 0.5, kProgressRing, kProgressRing);
            paintProgressRing(*painter, ring.adjusted(2, 2, -2, -2), colors.ink, 2.5);
        } else {
            const QRectF glyph(button.center().x() - kButtonGlyph / 2.0 + 0.5,
                               button.center().y() - kButtonGlyph / 2.0 + 0.5, kButtonGlyph, kButtonGlyph);
            IconPainter::paint(*painter, glyph, content.buttonIcon, colors.ink);
        }
    }
    paintRowDivider(painter, r, colors);
    painter->restore();
}

QSize ListRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (m_metrics.height > 0)
        return QSize(option.rect.width(), m_metrics.height);
    // Wrapping titles need the width the row will have, which the view does not always pass in.
    const int width = option.rect.width() > 0 ? option.rect.width() : m_view->viewport()->width();
    // Measures in a row of height 0 at the origin, where the bottom of the last part present tells
    // the height needed. The tile's rectangle is not used here.
    const Layout l = layoutFor(m_metrics, QRect(0, 0, width, 0), contentOf(index));
    const int bottom = !l.progress.isNull()   ? l.progress.bottom()
                       : !l.subtitle.isNull() ? l.subtitle.bottom()
                                              : l.title.bottom();
    // A one-line title 20 pixels high covers 8 to 27 and needs 27 + 1 + 8 = 36, but a 40 pixel
    // tile needs 40 + 16 = 56, so the row gets 56.
    return QSize(width, std::max(bottom + 1 + kVertical, m_metrics.leadingSize + 2 * kVertical));
}

bool ListRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip) {
        const Content content = contentOf(index);
        QString tip = content.toolTip;
        // The mark is asked first, then the button. Over either one without a tip of its own, the
        // row's tip is not used and the base class takes the event.
        if (!content.titleMark.isEmpty() && titleMarkRect(m_metrics, option.rect, content).contains(event->pos()))
            tip = content.titleMarkToolTip;
        else if (onButton(option, index, event->pos()))
            tip = content.buttonToolTip;
        if (!tip.isEmpty()) {
            QToolTip::showText(event->globalPos(), tip, view, option.rect);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool ListRowDelegate::onButton(const QStyleOptionViewItem &option, const QModelIndex &index, const QPoint &at) const
{
    return buttonRect(option.rect).contains(at) && !contentOf(index).buttonIcon.isEmpty();
}

bool ListRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    if (!m_metrics.interactive)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // The press only notes where it began; the view still makes the row current.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // A persistent index follows the row when the model moves it before the release, and
            // turns invalid when the row is removed.
            m_pressed = index;
            m_pressedOnButton = onButton(option, index, mouse->position().toPoint());
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A release counts only on the row where the left press began.
        if (mouse->button() != Qt::LeftButton || m_pressed != index)
            return false;
        // Cleared before acting, so another release without a new press, such as the second one of
        // a double click, does nothing.
        m_pressed = QPersistentModelIndex();
        const bool released = onButton(option, index, mouse->position().toPoint());
        // A press that slid between the button and the rest of the row does nothing.
        if (released != m_pressedOnButton)
            return true;
        if (released)
            trigger(index);
        else
            activate(index);
        return true;
    }
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select)
            return trigger(index);
        return false;
    }
    default:
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

bool ListRowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (!enteredRowData(m_view, watched, event, m_recordRole).isValid())
        return false;
    // Returning true afterwards keeps the view from handling the same event.
    activate(m_view->currentIndex());
    return true;
}

} // namespace mirelune
