#pragma once

#include <QHash>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QTextLayout;

namespace mirelune {

// Paints a transcript paragraph: a small header line (speaker, start) over the text at reading size, in a column
// of comfortable width. The paragraph being spoken is bold on a wash of the accent colour; the keyboard's row
// carries the focus ring. Heights are remembered per row for the current width, since wrapping every paragraph
// again on each layout would cost more than the layout itself.
class TranscriptRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptRowDelegate)
public:
    static constexpr int kTextSize = 16;
    static constexpr double kLineHeight = 1.45;
    static constexpr int kColumnWidth = 720;

    explicit TranscriptRowDelegate(QAbstractItemView *view);

    // The text column of a row `width` wide.
    static QRect column(const QRect &row);
    // A row's height changes with its weight: the active row is bold.
    void activeChanged(int previous, int next);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int heightFor(const QModelIndex &index, int width) const;

    QAbstractItemView *m_view;
    mutable QHash<int, int> m_heights;
    mutable int m_heightsWidth = -1;
};

} // namespace mirelune
