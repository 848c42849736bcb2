#include "components/playback/waveformrenderer.h"

#include <algorithm>
#include <cmath>

namespace mirelune {

namespace {

// `color` premultiplied, its alpha scaled by `coverage` (0..1) in 0..255 steps.
struct Ink {
    quint32 a, r, g, b;
};

Ink inkOf(const QColor &color, double coverage)
{
    const QColor c = color.toRgb();
    const double alpha = c.alphaF() * std::clamp(coverage, 0.0, 1.0);
    return Ink{quint32(std::lround(alpha * 255)), quint32(std::lround(c.redF() * alpha * 255)),
               quint32(std::lround(c.greenF() * alpha * 255)), quint32(std::lround(c.blueF() * alpha * 255))};
}

// Ink `over` laid on ink `under` (source-over), both premultiplied.
Ink layered(const Ink &under, const Ink &over)
{
    const quint32 keep = 255 - over.a;
    auto channel = [keep](quint32 source, quint32 destination) { return source + (destination * keep + 127) / 255; };
    return Ink{channel(over.a, under.a), channel(over.r, under.r), channel(over.g, under.g), channel(over.b, under.b)};
}

QRgb pixelOf(const Ink &ink)
{
    return qRgba(int(ink.r), int(ink.g), int(ink.b), int(ink.a));
}

// How much of row `y` (one device pixel high) the span `top` to `bottom` covers, 0..1.
double coverage(double top, double bottom, int y)
{
    return std::clamp(std::min(bottom, y + 1.0) - std::max(top, double(y)), 0.0, 1.0);
}

} // namespace

std::vector<WaveformRenderer::Column> WaveformRenderer::columns(std::span<const float> peaks, double from, double to,
                                                                int count)
{
    std::vector<Column> out(static_cast<size_t>(std::max(0, count)));
    const auto n = static_cast<qsizetype>(peaks.size());
    if (n == 0 || count <= 0)
        return out;
    from = std::clamp(from, 0.0, 1.0);
    to = std::clamp(to, from, 1.0);
    const double step = (to - from) / count;
    auto at = [&peaks, n](qsizetype i) { return peaks[static_cast<size_t>(std::clamp<qsizetype>(i, 0, n - 1))]; };
    for (int c = 0; c < count; ++c) {
        const double u0 = (from + step * c) * double(n);
        const double u1 = (from + step * (c + 1)) * double(n);
        Column &column = out[static_cast<size_t>(c)];
        if (u1 - u0 >= 1.0) {
            const qsizetype first = std::clamp<qsizetype>(qsizetype(std::floor(u0)), 0, n - 1);
            const qsizetype end = std::clamp<qsizetype>(qsizetype(std::ceil(u1)), first + 1, n);
            // Without branches: a million peaks in one pass.
            float low = peaks[static_cast<size_t>(first)];
            float high = low;
            for (qsizetype i = first + 1; i < end; ++i) {
                const float p = peaks[static_cast<size_t>(i)];
                low = std::min(low, p);
                high = std::max(high, p);
            }
            column = Column{low, high};
        } else {
            // Between the centres of the two peaks round the column's middle.
            const double centre = (u0 + u1) / 2 - 0.5;
            const auto below = qsizetype(std::floor(centre));
            const double t = centre - double(below);
            const float value = float(at(below) + (at(below + 1) - at(below)) * t);
            column = Column{value, value};
        }
    }
    return out;
}

QImage WaveformRenderer::render(std::span<const float> peaks, double from, double to, QSize size,
                                qreal devicePixelRatio, const Style &style)
{
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int width = std::max(0, qRound(size.width() * dpr));
    const int height = std::max(0, qRound(size.height() * dpr));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    if (width == 0 || height == 0 || peaks.empty())
        return image;
    const double middle = height / 2.0;
    const double reach = height / 2.0;
    const std::vector<Column> shown = columns(peaks, from, to, width);
    // Each column's two bands, centred on the middle; a device pixel either side at the least, so that silence is
    // a thin line, not nothing.
    std::vector<double> loudReach(static_cast<size_t>(width));
    std::vector<double> quietReach(static_cast<size_t>(width));
    for (size_t x = 0; x < shown.size(); ++x) {
        loudReach[x] = std::max(1.0, std::clamp(double(shown[x].high), 0.0, 1.0) * reach);
        quietReach[x] = std::max(1.0, std::clamp(double(shown[x].low), 0.0, 1.0) * reach);
    }
    const QColor loudColor = style.loud.toRgb();
    const QColor quietColor = style.quiet.toRgb();
    const Ink loud = inkOf(loudColor, 1.0);
    const Ink quiet = inkOf(quietColor, 1.0);
    const QRgb loudPixel = pixelOf(loud);
    const QRgb bothPixel = pixelOf(layered(loud, quiet));
    // Row by row, so that the writes run along memory; most pixels are wholly in a band or wholly out of both.
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double rowMiddle = std::abs(y + 0.5 - middle) + 0.5;
        for (int x = 0; x < width; ++x) {
            const auto i = static_cast<size_t>(x);
            if (loudReach[i] <= rowMiddle - 1.0)
                continue;
            const double l = coverage(middle - loudReach[i], middle + loudReach[i], y);
            const double q = coverage(middle - quietReach[i], middle + quietReach[i], y);
            if (l >= 1.0 && q >= 1.0)
                row[x] = bothPixel;
            else if (l >= 1.0 && q <= 0.0)
                row[x] = loudPixel;
            else
                row[x] = pixelOf(layered(inkOf(loudColor, l), inkOf(quietColor, q)));
        }
    }
    return image;
}

} // namespace mirelune
