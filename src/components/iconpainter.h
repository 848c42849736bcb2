#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace mirelune {

// Material Icons drawn by ligature name ("play_arrow", "replay_30") in a given colour.
class IconPainter {
public:
    static QFont font(int pixelSize);
    static void paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color);
    static QPixmap pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 1.0);
    static QIcon icon(const QString &name, const QColor &color, int size = 24);
};

} // namespace mirelune
