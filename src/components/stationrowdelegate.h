#pragma once

#include <QStyledItemDelegate>

namespace mirelune {

struct RadioStation;

// Paints a station row: a lettered badge where the station's icon goes, the name, and a second line with the
// station's place and tags, both elided to the width.
class StationRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kSubtitleRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 64;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The data of a station for the row's roles; `omit` lists place names already on screen.
    static QVariant data(const RadioStation &station, int role, const QStringList &omit = {});

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace mirelune
