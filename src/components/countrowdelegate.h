#pragma once

#include <QStyledItemDelegate>

namespace mirelune {

// A browse row: the label on the left and a count at the right, both in the theme's colours.
class CountRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCountRole = Qt::UserRole + 2;
    static constexpr int kRowHeight = 48;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace mirelune
