#pragma once

#include "models/recordingwaveform.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace mirelune {

// The recording editor's waveform: the server's peaks drawn once into a cached picture, with the selection (the
// part that stays), its two handles and the playhead painted over it. The picture is drawn again only when the
// size, the pixel density, the peaks, the shown window or the colours change; a moving playhead repaints only the
// strips it leaves and enters, so it can follow playback every frame.
//
// Mouse: a press within reach of a handle or the playhead drags it (the nearest; the playhead on a tie); a press
// elsewhere asks to play from there. Keyboard: Tab and Shift+Tab step through the start handle, the playhead and
// the end handle before leaving; the arrow keys move the one in hand by a second (ten with Shift), Home and End to
// the ends of the window.
class WaveformView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WaveformView)
public:
    enum class Part { none, start, end, playhead };

    static constexpr int kKnob = 18;
    // Room at both ends, so that a handle at the very start or end shows whole.
    static constexpr int kInset = kKnob / 2 + 1;
    static constexpr int kGrabReach = 24;
    static constexpr double kStepSeconds = 1;
    static constexpr double kLargeStepSeconds = 10;

    explicit WaveformView(QWidget *parent = nullptr);

    void setWaveform(RecordingWaveform waveform);
    const RecordingWaveform &waveform() const { return m_waveform; }
    // The recording's length in seconds; without one, the waveform's own length, else 1.
    void setTotal(double seconds);
    double total() const;
    // The part of the recording shown, in seconds (zoomed in round a cut point); by default all of it.
    void setWindow(double start, double end);
    void showWhole();
    double windowStart() const;
    double windowEnd() const;
    void setSelection(double start, double end);
    double selectionStart() const { return m_selectionStart; }
    double selectionEnd() const { return m_selectionEnd; }
    // None hides the playhead. While the playhead is dragged the drag shows, not the reports.
    void setPlayhead(std::optional<double> seconds);
    std::optional<double> playhead() const;

    Part activePart() const { return m_active; }
    // Where a time is drawn, and the time at an x (within the window), in logical pixels.
    double xOf(double seconds) const;
    double timeAt(double x) const;
    // The cached picture of the peaks.
    const QPixmap &picture() const { return m_picture; }

    QSize sizeHint() const override { return QSize(480, 92); }
    QSize minimumSizeHint() const override { return QSize(120, 48); }

Q_SIGNALS:
    // A handle was dragged or moved by a key; start never passes end.
    void selectionChanged(double start, double end);
    // The playhead is being dragged, now at `seconds`.
    void playheadDragged(double seconds);
    // Play from `seconds`: the playhead was let go or moved by a key, or the waveform was pressed away from the
    // handles and the playhead.
    void seekRequested(double seconds);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct PictureKey {
        QSize size;
        qreal devicePixelRatio = 0;
        quint64 generation = 0;
        double from = 0;
        double to = 0;
        QColor loud;
        QColor quiet;
        bool operator==(const PictureKey &) const = default;
    };

    QRectF waveRect() const;
    // The parts in the order the keyboard visits them.
    QList<Part> keyboardParts() const;
    std::optional<double> timeOf(Part part) const;
    void ensurePicture();
    void moveTo(Part part, double seconds, bool fromKeyboard);
    void moveSelection(double start, double end);
    void updateStrip(std::optional<double> seconds);
    void updateBetween(double a, double b);
    void setActive(Part part);

    RecordingWaveform m_waveform;
    quint64 m_generation = 0;
    std::optional<double> m_total;
    std::optional<std::pair<double, double>> m_window;
    double m_selectionStart = 0;
    double m_selectionEnd = 0;
    std::optional<double> m_playhead;
    std::optional<double> m_dragPlayhead;
    Part m_dragging = Part::none;
    Part m_active = Part::none;
    QPixmap m_picture;
    PictureKey m_pictureKey;
};

} // namespace mirelune
