#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace mirelune {

struct TimelineRegion {
    double start = 0;
    double end = 0;
    QColor color;
};

enum class MarkerStyle { handle, playhead };

struct TimelineMarker {
    double at = 0;
    MarkerStyle style = MarkerStyle::handle;
    QColor color;
    bool draggable = false;
    std::function<void(double)> onDrag;
    std::function<void(double)> onDragEnd;
};

// A horizontal time bar: track or waveform, coloured regions, handles and playheads, a selection and an optional
// ruler; taps and drags seek or move the nearest draggable marker.
class PlaybackTimeline final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaybackTimeline)
public:
    static constexpr double kTrackHeight = 6;
    static constexpr double kHandleSize = 18;
    static constexpr double kRulerHeight = 20;
    static constexpr double kGrabRadius = 24;

    explicit PlaybackTimeline(QWidget *parent = nullptr);

    void setRange(double start, double end);
    void setRegions(QList<TimelineRegion> regions);
    void setMarkers(QList<TimelineMarker> markers);
    void setOnSeek(std::function<void(double)> onSeek);
    void setSelection(std::optional<double> start, std::optional<double> end);
    void setPeaks(std::vector<double> peaks, std::optional<double> peaksStart = std::nullopt,
                  std::optional<double> peaksEnd = std::nullopt);
    void setShowRuler(bool show);
    void setTimelineHeight(double height);

    double start() const { return m_start; }
    double end() const { return m_end; }
    double span() const { return m_end - m_start == 0 ? 1 : m_end - m_start; }
    // Where time t is drawn.
    double xOf(double t) const;
    const QList<TimelineMarker> &markers() const { return m_markers; }

    QSize sizeHint() const override;

    // The ruler's major interval for a span drawn over `width` pixels.
    static double majorInterval(double span, double width);
    // A ruler label.
    static QString tickLabel(double t, double interval);
    // The peak value over the fractions u ≤ w of the peak list.
    static double peakAt(const std::vector<double> &peaks, double u, double w);
    // The number of waveform bars for a width.
    static int barCount(double width);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Grab { none, bar, marker };
    void grabAt(double x);
    void applyX(double x);
    double barHeight() const;
    void paintRuler(QPainter &painter, const QColor &base, double h) const;

    double m_start = 0;
    double m_end = 1;
    QList<TimelineRegion> m_regions;
    QList<TimelineMarker> m_markers;
    std::function<void(double)> m_onSeek;
    std::optional<double> m_selectionStart;
    std::optional<double> m_selectionEnd;
    std::vector<double> m_peaks;
    std::optional<double> m_peaksStart;
    std::optional<double> m_peaksEnd;
    bool m_showRuler = false;
    double m_height = 40;

    Grab m_grab = Grab::none;
    int m_grabbedMarker = -1;
    double m_lastT = 0;
};

} // namespace mirelune
