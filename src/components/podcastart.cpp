/*
 * Draws a picture from a URL inside a rounded square, either as a widget or, through the static
 * functions, on a painter that the caller owns. Nothing is kept from one paint to the next: each
 * paint asks the loader again, and a null pixmap selects the placeholder. The loader's signals
 * therefore carry no picture here, they just schedule the paint that will ask for it.
 */
#include "components/podcastart.h"

#include "components/iconpainter.h"
#include "components/imageloader.h"
#include "theme/neucolors.h"

#include <QPainter>
#include <QPainterPath>

namespace mirelune {

namespace {
// Black at 12 % on light paper; the same share of the ink on dark paper, where black would not show.
constexpr int kFaintAlpha = 31;
} // namespace

PodcastArt::PodcastArt(ServiceRegistry &registry, const QString &url, int size, QWidget *parent)
    : QWidget(parent), m_loader(registry.read(imageLoaderProvider)), m_url(url), m_size(size)
{
    setFixedSize(size, size);
    // The signals name the URL they concern, which may belong to another widget. Comparing with
    // the URL held when the signal arrives also ignores a late answer for one that setUrl has
    // since replaced.
    const auto repaintFor = [this](const QString &loaded) {
        if (loaded == m_url)
            update();
    };
    connect(m_loader.get(), &ImageLoader::imageReady, this, repaintFor);
    connect(m_loader.get(), &ImageLoader::imageFailed, this, repaintFor);
}

void PodcastArt::setUrl(const QString &url)
{
    if (url == m_url)
        return;
    m_url = url;
    update();
}

void PodcastArt::setPlaceholderIcon(const QString &name)
{
    if (name == m_placeholder)
        return;
    m_placeholder = name;
    update();
}

bool PodcastArt::showsImage() const
{
    // Size and pixel ratio match those of paintEvent, since the widget is fixed at m_size; with
    // other values the answer could differ from what is painted.
    return !m_url.isEmpty() && !m_loader->image(m_url, QSize(m_size, m_size), devicePixelRatioF()).isNull();
}

void PodcastArt::paintPlaceholder(QPainter &painter, const QRectF &rect, const NeuColors &colors, const QString &icon)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(colors.ink, kFaintAlpha));
    painter.drawRoundedRect(rect, colors.tokens.radius, colors.tokens.radius);
    // Half the width, centred: in a 52 wide square the icon is 26 wide and runs from 13 to 39.
    const qreal half = rect.width() / 2;
    IconPainter::paint(painter, QRectF(rect.center() - QPointF(half / 2, half / 2), QSizeF(half, half)), icon,
                       withAlpha(colors.ink, 200));
    painter.restore();
}

bool PodcastArt::paint(QPainter &painter, const QRectF &rect, const QString &url, ImageLoader *loader,
                       const NeuColors &colors, qreal devicePixelRatio, const QString &placeholderIcon)
{
    QPixmap image;
    // An empty URL or a null loader leaves the pixmap null, so both end at the placeholder.
    if (!url.isEmpty() && loader)
        image = loader->image(url, rect.size().toSize(), devicePixelRatio);
    if (image.isNull()) {
        paintPlaceholder(painter, rect, colors, placeholderIcon);
        return false;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal radius = colors.tokens.radius;
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    // Intersecting keeps a clip the caller has already set, such as the exposed part of a list.
    painter.setClipPath(clip, Qt::IntersectClip);
    // The paper shows through transparent artwork and beside a picture that isn't square.
    painter.fillRect(rect, colors.paper);
    // Artwork is square as a rule; anything else keeps its proportions, centred.
    const QSizeF shown = image.deviceIndependentSize();
    // The target is in logical pixels and the source in the pixmap's own: 104 pixels at a ratio of
    // 2 are drawn 52 wide.
    painter.drawPixmap(QRectF(rect.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), image,
                       QRectF(image.rect()));
    painter.setClipping(false);
    const qreal border = colors.tokens.borderWidth;
    if (border > 0) {
        painter.setPen(QPen(colors.ink, border));
        painter.setBrush(Qt::NoBrush);
        // A pen straddles its path, so the path moves in by half the border to keep the stroke
        // inside the square.
        painter.drawRoundedRect(rect.adjusted(border / 2, border / 2, -border / 2, -border / 2), radius, radius);
    }
    painter.restore();
    return true;
}

void PodcastArt::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_url, m_loader.get(), NeuColors::of(this), devicePixelRatioF(), m_placeholder);
}

} // namespace mirelune
