/*
 * Breaks the text into lines with QTextLayout and paints them itself. linesFor() is the one place
 * that wraps and cuts; painting, the height for a width and the test for a cut all use it, so they
 * agree with each other. Nothing is cached: the lines are worked out anew for the width asked. A
 * change of text or font goes through refresh(), which renews tooltip, geometry and picture.
 */
#include "components/elidedlabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace mirelune {

// A limit below one counts as one.
ElidedLabel::ElidedLabel(int maxLines, QWidget *parent) : QWidget(parent), m_maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    // Screen readers get the whole text even when the drawn one is cut.
    setAccessibleName(text);
    refresh();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QStringList ElidedLabel::linesFor(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFontMetrics metrics(font());
    QString flat = m_text;
    // Line breaks become spaces, so only the width decides where a line ends.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With two lines allowed, the first holds what fits and the second starts where the layout
        // broke and gets all the rest, which elidedText() shortens only if it is too wide.
        if (lines.size() == m_maxLines - 1) {
            // The last line allowed takes the rest of the text, cut to the width.
            lines << metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::shownLines() const
{
    return linesFor(width());
}

bool ElidedLabel::isCut() const
{
    const QStringList lines = shownLines();
    return !lines.isEmpty() && lines.last().endsWith(QChar(0x2026));
}

int ElidedLabel::heightForWidth(int width) const
{
    // Empty text still counts as one line, so the label keeps its height.
    const int count = std::max<qsizetype>(1, linesFor(width).size());
    return count * fontMetrics().lineSpacing();
}

QSize ElidedLabel::sizeHint() const
{
    // The hint is the whole text on one line; more lines come only through heightForWidth().
    const int natural = fontMetrics().horizontalAdvance(m_text) + 1;
    return QSize(natural, fontMetrics().lineSpacing());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Far less than the text needs, so a layout may squeeze the label until it is cut.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("Mm")), fontMetrics().lineSpacing());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QStringList lines = shownLines();
    const int spacing = fontMetrics().lineSpacing();
    int top = 0;
    // Two lines of 20 in a height of 60 start at (60 - 40) / 2 = 10.
    if (m_alignment & Qt::AlignVCenter)
        top = (height() - int(lines.size()) * spacing) / 2;
    const Qt::Alignment horizontal = m_alignment & Qt::AlignHorizontal_Mask;
    for (const QString &line : lines) {
        painter.drawText(QRect(0, top, width(), spacing), int(horizontal | Qt::AlignVCenter), line);
        top += spacing;
    }
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width can cut the text or make it fit again, so the tooltip is decided anew.
    setToolTip(isCut() ? m_text : QString());
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refresh();
}

void ElidedLabel::refresh()
{
    setToolTip(isCut() ? m_text : QString());
    updateGeometry();
    update();
}

} // namespace mirelune
