#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

#include <span>
#include <vector>

namespace mirelune {

// Draws a recording's peaks (RecordingWaveform) into a picture. Every device-pixel column shows the loudest and the
// quietest peak that falls under it, mirrored round the centre line: the loud band in one colour, the quiet core
// over it in another. Without state and without a widget, so that a picture can be made off the UI thread; a
// million peaks take one pass.
class WaveformRenderer final {
public:
    struct Style {
        QColor loud;
        QColor quiet;
    };
    // What one column shows, 0..1.
    struct Column {
        float low = 0;
        float high = 0;
        bool operator==(const Column &) const = default;
    };

    // The peaks from `from` to `to` (fractions 0..1 of the whole recording) spread over `count` columns. A column
    // narrower than one peak takes the value between its two neighbours, so a zoomed-in picture stays smooth.
    static std::vector<Column> columns(std::span<const float> peaks, double from, double to, int count);

    // A picture `size` logical pixels large at `devicePixelRatio` (premultiplied ARGB, the ratio set on it),
    // transparent but for the waveform. Silence still draws a line two device pixels high.
    static QImage render(std::span<const float> peaks, double from, double to, QSize size, qreal devicePixelRatio,
                         const Style &style);
};

} // namespace mirelune
