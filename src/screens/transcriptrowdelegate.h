#pragma once

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

#include <memory>

class QAbstractItemView;

namespace mirelune {

class TranscriptLineBreaker;

// Paints a transcript paragraph: a small header line (speaker, start) over the text at reading size, in a column
// of comfortable width. The paragraph being spoken is bold on a wash of the accent colour; the keyboard's row
// carries the focus ring. Heights are remembered per row for the current width, since wrapping every paragraph
// again on each layout would cost more than the layout itself.
class TranscriptRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptRowDelegate)
public:
    // The reading size of the type scale's bodyLarge role, which the rows' text uses.
    static constexpr int kTextSize = 16;
    static constexpr double kLineHeight = 1.45;
    static constexpr int kColumnWidth = 720;

    explicit TranscriptRowDelegate(QAbstractItemView *view);
    ~TranscriptRowDelegate() override;

    // The text column of a row: at most kColumnWidth, centred.
    static QRect column(const QRect &row);
    // A row's height changes with its weight: the active row is bold.
    void activeChanged(int previous, int next);
    // Other paragraphs in the rows (the model was reset).
    void forgetHeights();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int textWidth() const;
    int heightFor(const QModelIndex &index) const;
    TranscriptLineBreaker &breakerFor(const QModelIndex &index) const;
    int headerHeight(const QModelIndex &index) const;

    QAbstractItemView *m_view;
    std::unique_ptr<TranscriptLineBreaker> m_text;
    std::unique_ptr<TranscriptLineBreaker> m_activeText;
    QFont m_header;
    int m_headerHeight;
    mutable QHash<int, int> m_heights;
    mutable int m_heightsWidth = -1;
};

} // namespace mirelune
