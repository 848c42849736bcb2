#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QPainter;

namespace mirelune {

class ImageLoader;
class ServiceRegistry;
struct NeuColors;

// A station's icon: its favicon in a thin-bordered frame, or the radio icon when it has none, when it failed or
// while it loads.
class StationFavicon final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationFavicon)
public:
    StationFavicon(ServiceRegistry &registry, int size, QWidget *parent = nullptr);

    void setUrl(const QString &url);
    QString url() const { return m_url; }
    int iconSize() const { return m_size; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

    // Paints the icon into `rect` (a square) with what the loader has now; asks the loader for it otherwise. Never
    // waits, so delegates can call it from their paint.
    static void paint(QPainter &painter, const QRectF &rect, const QString &url, ImageLoader *loader,
                      const NeuColors &colors, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<ImageLoader> m_loader;
    QString m_url;
    int m_size;
};

} // namespace mirelune
