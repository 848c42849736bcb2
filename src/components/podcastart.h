#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QPainter;

namespace mirelune {

class ImageLoader;
class ServiceRegistry;
struct NeuColors;

// The artwork of a show, an episode or a recording in a square, loaded and cached like station favicons. Without
// artwork, while it loads and when it fails: the placeholder icon (the podcasts icon unless set) at half the size on
// a faint square.
class PodcastArt final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PodcastArt)
public:
    PodcastArt(ServiceRegistry &registry, const QString &url, int size, QWidget *parent = nullptr);

    void setUrl(const QString &url);
    QString url() const { return m_url; }
    void setPlaceholderIcon(const QString &name);
    QString placeholderIcon() const { return m_placeholder; }
    int artSize() const { return m_size; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }
    // Whether the image itself is shown (not the placeholder).
    bool showsImage() const;

    // Paints the artwork into the square `rect` with what the loader has now and asks for it otherwise; never
    // waits, so delegates call it from their paint. True when the image was painted, false for the placeholder.
    static bool paint(QPainter &painter, const QRectF &rect, const QString &url, ImageLoader *loader,
                      const NeuColors &colors, qreal devicePixelRatio,
                      const QString &placeholderIcon = QStringLiteral("podcasts"));
    static void paintPlaceholder(QPainter &painter, const QRectF &rect, const NeuColors &colors,
                                 const QString &icon = QStringLiteral("podcasts"));

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<ImageLoader> m_loader;
    QString m_url;
    QString m_placeholder = QStringLiteral("podcasts");
    int m_size;
};

} // namespace mirelune
