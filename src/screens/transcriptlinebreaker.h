#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QString>

namespace mirelune {

// Breaks paragraphs into lines of a width for one font, where the Unicode line-breaking rules allow, measuring each
// word once: a transcript repeats the same few thousand words, and shaping every paragraph whole to find its
// height (thousands of rows in a long episode) would hold the page up for a noticeable moment.
class TranscriptLineBreaker {
public:
    struct Line {
        qsizetype start = 0;
        qsizetype length = 0;
        bool operator==(const Line &) const = default;
    };

    explicit TranscriptLineBreaker(const QFont &font);

    QList<Line> lines(const QString &text, qreal width);
    const QFont &font() const { return m_font; }

private:
    qreal widthOf(QStringView word);
    // A word wider than the line, broken between its characters.
    void breakWord(const QString &text, qsizetype start, qsizetype end, qreal width, QList<Line> &lines,
                   qsizetype &lineStart, qreal &x);

    QFont m_font;
    QFontMetricsF m_metrics;
    qreal m_space;
    QHash<QString, qreal> m_widths;
};

} // namespace mirelune
