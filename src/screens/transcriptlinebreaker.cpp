/*
 * Wraps text greedily: lines() walks the segments between Unicode break opportunities, adds up
 * their widths and starts a new line when the next segment would not fit. widthOf remembers widths
 * by the word's text, and breakWord takes over for a segment wider than a whole line.
 */
#include "screens/transcriptlinebreaker.h"

#include <QTextBoundaryFinder>

namespace mirelune {

namespace {
// A cache of this many words is plenty for one transcript; beyond it (a document of random text) it starts again.
constexpr qsizetype kMaxWords = 20'000;
} // namespace

TranscriptLineBreaker::TranscriptLineBreaker(const QFont &font)
    : m_font(font), m_metrics(font), m_space(m_metrics.horizontalAdvance(QLatin1Char(' ')))
{}

qreal TranscriptLineBreaker::widthOf(QStringView word)
{
    const QString key = word.toString();
    if (const auto found = m_widths.constFind(key); found != m_widths.cend())
        return *found;
    if (m_widths.size() >= kMaxWords)
        m_widths.clear();
    const qreal width = m_metrics.horizontalAdvance(key);
    m_widths.insert(key, width);
    return width;
}

// Continues the caller's open line: full pieces go to lines, while the unfinished rest stays in
// lineStart and x for the next segment to join.
void TranscriptLineBreaker::breakWord(const QString &text, qsizetype start, qsizetype end, qreal width,
                                      QList<Line> &lines, qsizetype &lineStart, qreal &x)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(start);
    qsizetype from = start;
    for (qsizetype next = graphemes.toNextBoundary(); next != -1 && from < end; next = graphemes.toNextBoundary()) {
        next = std::min(next, end);
        const qreal w = m_metrics.horizontalAdvance(text.sliced(from, next - from));
        // At x = 0 a character is placed even if it is wider than the line, which avoids an empty
        // line before it.
        if (x > 0 && x + w > width) {
            lines.append(Line{lineStart, from - lineStart});
            lineStart = from;
            x = 0;
        }
        x += w;
        from = next;
    }
}

QList<TranscriptLineBreaker::Line> TranscriptLineBreaker::lines(const QString &text, qreal width)
{
    QList<Line> lines;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype lineStart = 0;
    qsizetype from = 0;
    qreal x = 0;
    for (qsizetype next = breaks.toNextBoundary(); next != -1; next = breaks.toNextBoundary()) {
        if (next <= from)
            continue;
        // White space at the end of a segment takes no room at the end of a line.
        qsizetype wordEnd = next;
        while (wordEnd > from && text.at(wordEnd - 1).isSpace())
            --wordEnd;
        const qreal w = widthOf(QStringView(text).sliced(from, wordEnd - from));
        // With a width of 100, x at 80 and a segment of 30, the line ends before the segment,
        // which then opens the next one.
        if (x > 0 && x + w > width) {
            lines.append(Line{lineStart, from - lineStart});
            lineStart = from;
            x = 0;
        }
        if (w > width) {
            breakWord(text, from, wordEnd, width, lines, lineStart, x);
        } else {
            x += w;
        }
        // Added after the fit test, so trailing space weighs only on the segment that follows.
        x += static_cast<qreal>(next - wordEnd) * m_space;
        from = next;
    }
    // Empty text therefore gives one line of length 0, and the lines together cover the whole
    // text.
    lines.append(Line{lineStart, text.size() - lineStart});
    return lines;
}

} // namespace mirelune
