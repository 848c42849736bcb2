/*
 * Draws a station's picture in a bordered frame, for the widget itself and for code with its own
 * painter. Each paint asks the loader for the picture at the size left inside the border and falls
 * back to a bare radio icon when it gets none. A change of URL or the loader's ready signal
 * schedules a new paint.
 */
#include "components/stationfavicon.h"

#include "components/iconpainter.h"
#include "components/imageloader.h"
#include "theme/neucolors.h"

#include <QPainter>
#include <QPainterPath>

namespace mirelune {

namespace {
constexpr qreal kFrameRadius = 4;
constexpr qreal kImageRadius = 2;
} // namespace

StationFavicon::StationFavicon(ServiceRegistry &registry, int size, QWidget *parent)
    : QWidget(parent), m_loader(registry.read(imageLoaderProvider)), m_size(size)
{
    setFixedSize(size, size);
    // The comparison uses the URL held when the signal arrives, so a picture for a replaced one
    // causes no repaint.
    connect(m_loader.get(), &ImageLoader::imageReady, this, [this](const QString &url) {
        if (url == m_url)
            update();
    });
}

void StationFavicon::setUrl(const QString &url)
{
    if (url == m_url)
        return;
    m_url = url;
    update();
}

void StationFavicon::paint(QPainter &painter, const QRectF &rect, const QString &url, ImageLoader *loader,
                           const NeuColors &colors, qreal devicePixelRatio)
{
    const qreal border = colors.tokens.borderWidth;
    // The picture is requested at the inner size: a 24 square with a border of 2 leaves 20 by 20.
    const QRectF inner = rect.adjusted(border, border, -border, -border);
    QPixmap image;
    if (!url.isEmpty() && loader)
        image = loader->image(url, inner.size().toSize(), devicePixelRatio);
    if (image.isNull()) {
        // The fallback fills the whole rect and returns before the frame is drawn.
        IconPainter::paint(painter, rect, QStringLiteral("radio"), colors.ink);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    // The paper lies under the picture and shows through its transparent parts.
    painter.setBrush(colors.paper);
    painter.drawRoundedRect(rect, kFrameRadius, kFrameRadius);
    // This second save confines the clip to the picture. Its restore brings back the caller's clip
    // before the border is drawn, which the inner clip would otherwise cut away, while
    // antialiasing stays on.
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(inner, kImageRadius, kImageRadius);
    painter.setClipPath(clip, Qt::IntersectClip);
    // The image keeps its proportions, centred in the frame.
    const QSizeF shown = image.deviceIndependentSize();
    painter.drawPixmap(QRectF(inner.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), image,
                       QRectF(image.rect()));
    painter.restore();
    if (border > 0) {
        painter.setPen(QPen(colors.ink, border));
        painter.setBrush(Qt::NoBrush);
        // Moved in by half its width, the stroke ends where the inner rect begins: a border of 2
        // covers 0 to 2.
        painter.drawRoundedRect(rect.adjusted(border / 2, border / 2, -border / 2, -border / 2), kFrameRadius,
                                kFrameRadius);
    }
    painter.restore();
}

void StationFavicon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_url, m_loader.get(), NeuColors::of(this), devicePixelRatioF());
}

} // namespace mirelune
