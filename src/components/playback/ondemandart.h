#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace mirelune {

class ImageLoader;
class ServiceRegistry;

// The square artwork of an episode or a recording: the image scaled into the square, or a placeholder icon of half
// the size on a faint square when there is no image, while it loads and when it failed.
class OnDemandArt final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnDemandArt)
public:
    OnDemandArt(ServiceRegistry &registry, int size, QString placeholderIcon, QWidget *parent = nullptr);

    void setUrl(const QString &url);
    QString url() const { return m_url; }
    void setPlaceholderIcon(const QString &name);
    QString placeholderIcon() const { return m_placeholder; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<ImageLoader> m_loader;
    QString m_url;
    QString m_placeholder;
    int m_size;
};

} // namespace mirelune
