#include "components/playback/ondemandart.h"

#include "components/iconpainter.h"
#include "components/imageloader.h"
#include "theme/neucolors.h"

#include <QPainter>
#include <QPainterPath>

namespace mirelune {

namespace {
constexpr qreal kRadius = 4;
// Black at 12 %: a tile that reads on light and dark paper alike without a colour of its own.
constexpr int kPlaceholderAlpha = 31;
} // namespace

OnDemandArt::OnDemandArt(ServiceRegistry &registry, int size, QString placeholderIcon, QWidget *parent)
    : QWidget(parent), m_loader(registry.read(imageLoaderProvider)), m_placeholder(std::move(placeholderIcon)),
      m_size(size)
{
    setFixedSize(size, size);
    connect(m_loader.get(), &ImageLoader::imageReady, this, [this](const QString &url) {
        if (url == m_url)
            update();
    });
    connect(m_loader.get(), &ImageLoader::imageFailed, this, [this](const QString &url) {
        if (url == m_url)
            update();
    });
}

void OnDemandArt::setUrl(const QString &url)
{
    if (url == m_url)
        return;
    m_url = url;
    update();
}

void OnDemandArt::setPlaceholderIcon(const QString &name)
{
    if (name == m_placeholder)
        return;
    m_placeholder = name;
    update();
}

void OnDemandArt::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(rect());
    QPixmap image;
    if (!m_url.isEmpty())
        image = m_loader->image(m_url, size(), devicePixelRatioF());
    QPainterPath clip;
    clip.addRoundedRect(square, kRadius, kRadius);
    painter.setClipPath(clip);
    if (image.isNull()) {
        // A faint ink square reads on light and dark paper alike (black does not on dark).
        painter.fillRect(square, withAlpha(colors.ink, kPlaceholderAlpha));
        const qreal half = square.width() / 2;
        IconPainter::paint(painter, QRectF(square.center() - QPointF(half / 2, half / 2), QSizeF(half, half)),
                           m_placeholder, colors.ink);
        return;
    }
    // The image keeps its proportions, centred in the square.
    const QSizeF shown = image.deviceIndependentSize();
    painter.drawPixmap(QRectF(square.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), image,
                       QRectF(image.rect()));
}

} // namespace mirelune
