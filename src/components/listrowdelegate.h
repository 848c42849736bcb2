#pragma once

#include <QPersistentModelIndex>
#include <QStringList>
#include <QStyledItemDelegate>

#include <optional>

class QAbstractItemView;

namespace mirelune {

struct NeuColors;

// What the hand-painted list rows (stations, shows, episodes) share: how a row looks and how it answers. A row is
// a square leading tile, a title of one or more lines and an optional subtitle, both cut with an ellipsis to the
// room they have, an optional progress bar under them, and at most one trailing icon button, which shows a
// progress ring while its action starts. Under the mouse, or current while the list has the keyboard, the row
// gets the shared background; a hairline separates it from the next. A click on the row or Enter activates it; a
// click on the button or Space triggers its action. Subclasses say what each row shows and does.
class ListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListRowDelegate)
public:
    // The measures of one kind of row.
    struct Metrics {
        // A fixed height, with the text centred; 0 sizes each row to its text.
        int height = 0;
        int leadingSize = 40;
        // Between the tile and the text.
        int gap = 14;
        // Titles wrap at word boundaries up to this many lines.
        int maxTitleLines = 1;
        // Rows that only show (no background, clicks or keys) say false.
        bool interactive = true;
    };

    // What one row shows.
    struct Content {
        QString title;
        QString subtitle;
        // An icon in the accent colour right after the title, and what hovering it says.
        QString titleMark;
        QString titleMarkToolTip;
        // A thin bar under the text, filled to this fraction.
        std::optional<double> progress;
        // The trailing button's icon (none: no button) and tooltip; busy draws a progress ring in its place.
        QString buttonIcon;
        QString buttonToolTip;
        bool busy = false;
        // What hovering the rest of the row says (none: nothing).
        QString toolTip;
    };

    static constexpr int kPadding = 16;
    static constexpr int kButton = 40;
    static constexpr int kTitleMark = 18;

    // Parts of a row at `row`, for painting, hit tests and tests.
    static QRect leadingRect(const Metrics &metrics, const QRect &row);
    static QRect buttonRect(const QRect &row);
    static QRect titleMarkRect(const Metrics &metrics, const QRect &row, const Content &content);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

protected:
    // `recordRole` is the role that carries a row's record: rows without it (in a list that mixes kinds) are not
    // this delegate's to activate.
    ListRowDelegate(QAbstractItemView *view, const Metrics &metrics, int recordRole);

    virtual Content contentOf(const QModelIndex &index) const = 0;
    virtual void paintLeading(QPainter &painter, const QRectF &rect, const QModelIndex &index, const NeuColors &colors,
                              qreal devicePixelRatio) const = 0;
    // A click on the row outside its button, or Enter on the current row.
    virtual void activate(const QModelIndex &index) = 0;
    // A click on the button, or Space; false when the row has nothing to do (the key then goes on to the view).
    virtual bool trigger(const QModelIndex &) { return false; }

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    QAbstractItemView *view() const { return m_view; }
    const Metrics &metrics() const { return m_metrics; }

private:
    struct Layout {
        QRect leading;
        QRect title;
        QStringList titleLines;
        QRect subtitle;
        QRect progress;
        QRect mark;
    };
    static Layout layoutFor(const Metrics &metrics, const QRect &row, const Content &content);
    bool onButton(const QStyleOptionViewItem &option, const QModelIndex &index, const QPoint &at) const;

    QAbstractItemView *m_view;
    Metrics m_metrics;
    int m_recordRole;
    QPersistentModelIndex m_pressed;
    bool m_pressedOnButton = false;
};

} // namespace mirelune
