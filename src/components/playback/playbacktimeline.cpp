/*
 * Draws a horizontal time axis and turns mouse presses on it into time values for callbacks. The
 * setters store ranges, regions, markers, peaks and a selection, and nearly all of them schedule a
 * repaint; xOf and span then map times to pixels for both painting and hit testing. A left press
 * goes through grabAt, which picks a marker or the bar, and applyX, which converts the pixel back
 * to a time and reports it. The widget never moves a marker or the range itself, so the owner has
 * to feed the new position back through the setters for a drag to show.
 */
#include "components/playback/playbacktimeline.h"

#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace mirelune {

PlaybackTimeline::PlaybackTimeline(QWidget *parent) : QWidget(parent)
{
    // The paint code covers only parts of the widget, so Qt must keep filling the background
    // behind it.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A fractional height is rounded up, so 40.5 takes 41 pixels and nothing drawn at the lower
    // edge is cut off.
    setFixedHeight(static_cast<int>(std::ceil(m_height)));
}

QSize PlaybackTimeline::sizeHint() const
{
    return {200, static_cast<int>(std::ceil(m_height))};
}

void PlaybackTimeline::setRange(double start, double end)
{
    m_start = start;
    m_end = end;
    update();
}

void PlaybackTimeline::setRegions(QList<TimelineRegion> regions)
{
    m_regions = std::move(regions);
    update();
}

void PlaybackTimeline::setMarkers(QList<TimelineMarker> markers)
{
    m_markers = std::move(markers);
    update();
}

// An empty function turns off seeking on the bar, while draggable markers keep working. Nothing
// painted depends on it, hence no update().
void PlaybackTimeline::setOnSeek(std::function<void(double)> onSeek)
{
    m_onSeek = std::move(onSeek);
}

// The selection is painted only when both ends are set and the end lies after the start; any other
// combination hides it.
void PlaybackTimeline::setSelection(std::optional<double> start, std::optional<double> end)
{
    m_selectionStart = start;
    m_selectionEnd = end;
    update();
}

// An empty list switches painting back to the plain track. Without peaksStart or peaksEnd, the
// visible range supplies the bound that is left out.
void PlaybackTimeline::setPeaks(std::vector<double> peaks, std::optional<double> peaksStart,
                                std::optional<double> peaksEnd)
{
    m_peaks = std::move(peaks);
    m_peaksStart = peaksStart;
    m_peaksEnd = peaksEnd;
    update();
}

void PlaybackTimeline::setShowRuler(bool show)
{
    m_showRuler = show;
    update();
}

void PlaybackTimeline::setTimelineHeight(double height)
{
    m_height = height;
    setFixedHeight(static_cast<int>(std::ceil(height)));
    update();
}

// The result is not clamped, so a time outside the range lands outside the widget and callers
// clamp where they need to. span() answers 1 for an empty range, which keeps the division defined.
double PlaybackTimeline::xOf(double t) const
{
    return (t - m_start) / span() * width();
}

// The ruler takes its 20 pixels from the total height, so a 40 pixel widget leaves 20 for the bar.
double PlaybackTimeline::barHeight() const
{
    return m_showRuler ? m_height - kRulerHeight : m_height;
}

// Allots one bar to about 3 pixels: a width of 300 gives 100 bars. The limits keep at least 8 bars
// on a tiny widget and cap the painting work on a huge one.
int PlaybackTimeline::barCount(double width)
{
    return std::clamp(static_cast<int>(std::lround(width / 3.0)), 8, 4096);
}

double PlaybackTimeline::peakAt(const std::vector<double> &peaks, double u, double w)
{
    const int n = static_cast<int>(peaks.size());
    if (n == 0)
        return 0;
    // When the slice covers at least one whole peak, the touched peaks are averaged. With 8 peaks,
    // u = 0.25 and w = 0.5 give from = 2 and to = 4, the mean of peaks 2 and 3.
    if ((w - u) * n >= 1) {
        const int from = std::clamp(static_cast<int>(std::floor(u * n)), 0, n - 1);
        const int to = std::clamp(static_cast<int>(std::ceil(w * n)), 1, n);
        if (to <= from)
            return peaks[static_cast<size_t>(from)];
        double sum = 0;
        for (int i = from; i < to; ++i)
            sum += peaks[static_cast<size_t>(i)];
        return sum / (to - from);
    }
    // A slice narrower than one peak interpolates between neighbouring peak centres, which avoids
    // steps when zoomed in. With 4 peaks, u = 0.5 and w = 0.6 give c = 1.7, so 30% of peak 1 and
    // 70% of peak 2. At the ends both indexes clamp to the same peak.
    const double c = (u + w) / 2.0 * n - 0.5;
    const int i0 = std::clamp(static_cast<int>(std::floor(c)), 0, n - 1);
    const int i1 = std::clamp(static_cast<int>(std::floor(c)) + 1, 0, n - 1);
    const double f = std::clamp(c - std::floor(c), 0.0, 1.0);
    return peaks[static_cast<size_t>(i0)] + (peaks[static_cast<size_t>(i1)] - peaks[static_cast<size_t>(i0)]) * f;
}

double PlaybackTimeline::majorInterval(double span, double width)
{
    static constexpr std::array<double, 16> steps = {0.1, 0.2, 0.5, 1,   2,   5,   10,   15,
                                                     30,  60,  120, 300, 600, 900, 1800, 3600};
    // Aims for one label per 64 pixels, but between 2 and 16 in total. A span of 60 over 640
    // pixels wants 6 per interval, and the first step that is large enough is 10.
    const double wanted = span / std::clamp(width / 64.0, 2.0, 16.0);
    for (double step : steps) {
        if (step >= wanted)
            return step;
    }
    return 3600;
}

QString PlaybackTimeline::tickLabel(double t, double interval)
{
    // Rounding to whole milliseconds first absorbs the error of repeatedly added steps, so
    // 59.9999999 reads as 1:00 and not 0:59.
    const qint64 m = std::llround(t * 1000.0);
    const qint64 totalSeconds = m / 1000;
    const qint64 secondOfMinute = totalSeconds % 60;
    QString seconds;
    if (interval >= 1) {
        seconds = QStringLiteral("%1").arg(secondOfMinute, 2, 10, QLatin1Char('0'));
    } else {
        // Below a one-second interval the seconds keep one decimal, padded to four characters:
        // 65.5 becomes 1:05.5.
        const double withFraction = static_cast<double>(m % 60000) / 1000.0;
        seconds = QStringLiteral("%1").arg(withFraction, 4, 'f', 1, QLatin1Char('0'));
    }
    // Hours appear only from 3600 seconds on, and the minutes are padded from there: 3725 becomes
    // 1:02:05.
    if (totalSeconds < 3600)
        return QString::number(totalSeconds / 60) + QLatin1Char(':') + seconds;
    return QString::number(totalSeconds / 3600) + QLatin1Char(':') +
           QStringLiteral("%1").arg(totalSeconds / 60 % 60, 2, 10, QLatin1Char('0')) + QLatin1Char(':') + seconds;
}

// Layers go from back to front: waveform or track, handle stems, playheads, selection, ruler, and
// last the handle knobs, so that nothing covers a knob.
void PlaybackTimeline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Content colour of the paper the bar sits on: on-accent is black in both themes and vanishes on dark paper.
    const QColor base = NeuColors::of(this).ink;
    const double w = width();
    const double h = barHeight();
    const double s = span();
    auto clampX = [w](double x) { return std::clamp(x, 0.0, w); };

    if (!m_peaks.empty()) {
        const int n = barCount(w);
        const double pStart = m_peaksStart.value_or(m_start);
        const double pEnd = m_peaksEnd.value_or(m_end);
        // An empty or reversed peak range falls back to 1 to avoid dividing by zero or flipping
        // the waveform.
        const double pRange = pEnd - pStart > 0 ? pEnd - pStart : 1;
        const double maxLength = 0.86 * h;
        for (int j = 0; j < n; ++j) {
            const double t0 = m_start + static_cast<double>(j) / n * s;
            const double t1 = m_start + static_cast<double>(j + 1) / n * s;
            // Bar j covers t0 to t1, expressed here as fractions of the peak range. A bar wholly
            // outside that range has both fractions clamped to the same end and so shows the first
            // or last peak.
            const double u = std::clamp((t0 - pStart) / pRange, 0.0, 1.0);
            const double v = std::clamp((t1 - pStart) / pRange, 0.0, 1.0);
            // Silence still shows as a 1.5 pixel stroke. The inner min keeps the lower bound from
            // exceeding the upper one on a very low bar, which std::clamp requires.
            const double length = std::clamp(peakAt(m_peaks, u, v) * maxLength, std::min(1.5, maxLength), maxLength);
            const double mid = (t0 + t1) / 2;
            QColor color = withAlpha(base, 90);
            // The bar's middle decides its colour, with the region's end excluded, so adjoining
            // regions never both claim it. The first matching region wins here, whereas on the
            // plain track later regions paint over earlier ones.
            for (const TimelineRegion &region : m_regions) {
                if (region.start <= mid && mid < region.end) {
                    color = region.color;
                    break;
                }
            }
            QPen pen(color, 1.98);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            const double x = (j + 0.5) / n * w;
            painter.drawLine(QPointF(x, h / 2 - length / 2), QPointF(x, h / 2 + length / 2));
        }
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(base, 45));
        painter.drawRoundedRect(QRectF(0, h / 2 - kTrackHeight / 2, w, kTrackHeight), 3, 3);
        for (const TimelineRegion &region : m_regions) {
            if (!(region.start < region.end))
                continue;
            const double x0 = clampX(xOf(region.start));
            const double x1 = clampX(xOf(region.end));
            painter.setBrush(region.color);
            painter.drawRoundedRect(QRectF(x0, h / 2 - kTrackHeight / 2, x1 - x0, kTrackHeight), 3, 3);
        }
    }

    painter.setPen(Qt::NoPen);
    for (const TimelineMarker &marker : m_markers) {
        if (marker.style != MarkerStyle::handle)
            continue;
        painter.setBrush(base);
        painter.drawRect(QRectF(xOf(marker.at) - 1.5, 0, 3, h));
    }
    for (const TimelineMarker &marker : m_markers) {
        if (marker.style != MarkerStyle::playhead)
            continue;
        const double x = xOf(marker.at);
        painter.setBrush(marker.color);
        painter.drawRect(QRectF(x - 1, 2, 2, std::max(0.0, h - 4)));
        // The triangle at the top edge marks a playhead that can be dragged.
        if (marker.draggable) {
            QPainterPath triangle;
            triangle.moveTo(x - 6.5, 0);
            triangle.lineTo(x + 6.5, 0);
            triangle.lineTo(x, 10);
            triangle.closeSubpath();
            painter.drawPath(triangle);
        }
    }

    if (m_selectionStart && m_selectionEnd && *m_selectionEnd > *m_selectionStart) {
        const double x0 = clampX(xOf(*m_selectionStart));
        const double x1 = clampX(xOf(*m_selectionEnd));
        painter.setBrush(withAlpha(base, 18));
        painter.setPen(QPen(base, 2));
        painter.drawRoundedRect(QRectF(x0, 1, x1 - x0, std::max(0.0, h - 2)), 4, 4);
    }

    if (m_showRuler)
        paintRuler(painter, base, h);

    for (const TimelineMarker &marker : m_markers) {
        if (marker.style != MarkerStyle::handle)
            continue;
        painter.setBrush(marker.color);
        painter.setPen(QPen(base, 2));
        painter.drawEllipse(QPointF(xOf(marker.at), h / 2), kHandleSize / 2, kHandleSize / 2);
    }
}

// Draws ticks and labels below the bar, whose lower edge is h. Five minor steps make up one major
// interval.
void PlaybackTimeline::paintRuler(QPainter &painter, const QColor &base, double h) const
{
    const double w = width();
    const double s = span();
    const double interval = majorInterval(s, w);
    const double minor = interval / 5;
    // The small tolerance keeps the tick at the end of the range when accumulated rounding puts t
    // slightly above it.
    const double limit = m_start + s + 1e-6;
    painter.setPen(QPen(withAlpha(base, 70), 1));
    // Starts at the first multiple of the step at or after the range start, so ticks stay on round
    // times while the range scrolls. Subtracting 1e-9 keeps a start that is itself a multiple from
    // being skipped through rounding.
    for (double t = std::ceil(m_start / minor - 1e-9) * minor; t <= limit; t += minor) {
        const double x = xOf(t);
        painter.drawLine(QPointF(x, h), QPointF(x, h + 3));
    }
    const QFont font = neuFont(NeuTextRole::tick);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    for (double t = std::ceil(m_start / interval - 1e-9) * interval; t <= limit; t += interval) {
        const double x = xOf(t);
        painter.setPen(QPen(withAlpha(base, 140), 1));
        painter.drawLine(QPointF(x, h), QPointF(x, h + 6));
        const QString label = tickLabel(t, interval);
        const double labelWidth = metrics.horizontalAdvance(label);
        // Labels near the edges shift inwards to stay whole instead of centring on their tick. The
        // inner max keeps the bounds in order when a label is wider than the widget.
        const double left = std::clamp(x - labelWidth / 2, 0.0, std::max(0.0, w - labelWidth));
        painter.setPen(withAlpha(base, 190));
        painter.drawText(QPointF(left, h + 7 + metrics.ascent()), label);
    }
}

// Chooses the nearest draggable marker with an onDrag within kGrabRadius, else the bar if seeking
// is on. The grab takes effect at once through applyX, so a plain click already reports a time.
void PlaybackTimeline::grabAt(double x)
{
    m_grab = Grab::none;
    m_grabbedMarker = -1;
    double best = kGrabRadius;
    for (int i = 0; i < m_markers.size(); ++i) {
        const TimelineMarker &marker = m_markers.at(i);
        if (!marker.draggable || !marker.onDrag)
            continue;
        const double distance = std::abs(xOf(marker.at) - x);
        // On equal distance the later marker wins.
        if (distance <= best) {
            best = distance;
            m_grabbedMarker = i;
        }
    }
    if (m_grabbedMarker >= 0)
        m_grab = Grab::marker;
    else if (m_onSeek)
        m_grab = Grab::bar;
    if (m_grab != Grab::none)
        applyX(x);
}

// Reverses xOf: with a range of 0 to 120 over 600 pixels, x = 150 gives 30. Positions beyond the
// widget stick to the nearest end, and the min and max keep the clamp valid for a reversed range.
void PlaybackTimeline::applyX(double x)
{
    const double w = width() > 0 ? width() : 1;
    const double t =
        std::clamp(m_start + std::clamp(x / w, 0.0, 1.0) * span(), std::min(m_start, m_end), std::max(m_start, m_end));
    m_lastT = t;
    if (m_grab == Grab::bar && m_onSeek)
        m_onSeek(t);
    else if (m_grab == Grab::marker && m_grabbedMarker < m_markers.size() && m_markers.at(m_grabbedMarker).onDrag)
        m_markers.at(m_grabbedMarker).onDrag(t);
}

void PlaybackTimeline::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    grabAt(event->position().x());
    event->accept();
}

void PlaybackTimeline::mouseMoveEvent(QMouseEvent *event)
{
    // Without mouse tracking, Qt delivers moves only while a button is held.
    if (m_grab != Grab::none)
        applyX(event->position().x());
    event->accept();
}

void PlaybackTimeline::mouseReleaseEvent(QMouseEvent *event)
{
    // The end callback gets the last time applyX computed, not one derived from the release
    // position. A grab of the bar has no end callback.
    if (m_grab == Grab::marker && m_grabbedMarker < m_markers.size() && m_markers.at(m_grabbedMarker).onDragEnd)
        m_markers.at(m_grabbedMarker).onDragEnd(m_lastT);
    m_grab = Grab::none;
    m_grabbedMarker = -1;
    event->accept();
}

} // namespace mirelune
