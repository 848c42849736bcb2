/*
 * Shows a recording's waveform with a selection, two handles and an optional playhead, which the
 * mouse and the keys can move. Times are in seconds; xOf() and timeAt() convert between them and
 * pixels for the visible window. Mouse and key events both end in moveTo(), which clamps, repaints
 * and emits. The public setters emit nothing, so an owner can feed values back without a loop.
 * Window, selection and playhead are clamped to the total at the time of the call, so set the
 * waveform and the total first.
 */
#include "components/playback/waveformview.h"

#include "components/playback/waveformrenderer.h"
#include "theme/neucolors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace mirelune {

namespace {
// Above and below the picture: room inside the selection's outline.
constexpr int kVerticalInset = 6;
// Half the width of the strip a marker covers: a handle's knob with its focus ring (the widest), or the
// playhead's triangle, with their outlines and the antialiasing round them.
constexpr int kStripHalf = 15;
constexpr double kTriangleHalf = 6.5;
constexpr double kTriangleHeight = 10;
constexpr double kOutsideOpacity = 0.35;
} // namespace

WaveformView::WaveformView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("waveformView"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Waveform"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The new generation makes ensurePicture() draw again, since the peaks themselves are not
// compared. Window, selection and playhead stay as they are.
void WaveformView::setWaveform(RecordingWaveform waveform)
{
    m_waveform = std::move(waveform);
    ++m_generation;
    update();
}

// Zero, negative, infinite or NaN lengths count as unknown, and total() then falls back to the
// waveform's own duration.
void WaveformView::setTotal(double seconds)
{
    m_total = std::isfinite(seconds) && seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
    update();
}

double WaveformView::total() const
{
    if (m_total)
        return *m_total;
    // With no length known at all, times run from 0 to 1.
    return m_waveform.durationSeconds.value_or(1.0);
}

// An empty range means the whole recording. With a total of 60, a window of 50 to 80 becomes 50 to
// 60, while 70 to 80 shrinks to 60 to 60 and shows everything.
void WaveformView::setWindow(double start, double end)
{
    start = std::clamp(start, 0.0, total());
    end = std::clamp(end, start, total());
    m_window = end > start ? std::optional(std::make_pair(start, end)) : std::nullopt;
    update();
}

void WaveformView::showWhole()
{
    m_window.reset();
    update();
}

double WaveformView::windowStart() const
{
    return m_window ? m_window->first : 0.0;
}

// Without a window the end follows total(), so the whole view adapts when the length changes.
double WaveformView::windowEnd() const
{
    return m_window ? m_window->second : total();
}

void WaveformView::setSelection(double start, double end)
{
    start = std::clamp(start, 0.0, total());
    end = std::clamp(end, start, total());
    if (start == m_selectionStart && end == m_selectionEnd)
        return;
    // Only the stretch an edge has crossed looks different: moving the start from 2 to 5 changes
    // the fading between 2 and 5 and nothing beyond, apart from the handle itself.
    updateBetween(m_selectionStart, start);
    updateBetween(m_selectionEnd, end);
    m_selectionStart = start;
    m_selectionEnd = end;
}

void WaveformView::setPlayhead(std::optional<double> seconds)
{
    if (seconds)
        seconds = std::clamp(*seconds, 0.0, total());
    if (seconds == m_playhead)
        return;
    // Read before the assignment, because the old place has to be repainted as well.
    const std::optional<double> before = playhead();
    m_playhead = seconds;
    // During a drag the view shows m_dragPlayhead, so the player's position is stored without
    // repainting and appears again after the release.
    if (m_dragging == Part::playhead)
        return;
    updateStrip(before);
    updateStrip(m_playhead);
    // A playhead that is gone cannot keep the keys, so they go to the start handle.
    if (!m_playhead && m_active == Part::playhead)
        setActive(keyboardParts().value(0, Part::none));
}

// The playhead as shown: the dragged place while the mouse holds it, else the one last set.
std::optional<double> WaveformView::playhead() const
{
    return m_dragging == Part::playhead ? m_dragPlayhead : m_playhead;
}

QRectF WaveformView::waveRect() const
{
    return QRectF(kInset, kVerticalInset, std::max(0, width() - 2 * kInset),
                  std::max(0, height() - 2 * kVerticalInset));
}

// Not clamped: a time outside the window gives an x outside the picture, which the painting tests
// for. With a window of 10 to 20 and a picture 200 wide, 15 lies 100 from its left edge.
double WaveformView::xOf(double seconds) const
{
    const QRectF wave = waveRect();
    const double span = windowEnd() - windowStart();
    return wave.left() + (span > 0 ? (seconds - windowStart()) / span : 0.0) * wave.width();
}

// The reverse of xOf(), but clamped, so a drag past the picture's edge stops at the window's start
// or end.
double WaveformView::timeAt(double x) const
{
    const QRectF wave = waveRect();
    const double fraction = wave.width() > 0 ? std::clamp((x - wave.left()) / wave.width(), 0.0, 1.0) : 0.0;
    return windowStart() + fraction * (windowEnd() - windowStart());
}

// The order in which Tab visits the parts. It is fixed, even when the playhead stands outside the
// selection.
QList<WaveformView::Part> WaveformView::keyboardParts() const
{
    QList<Part> parts{Part::start};
    if (playhead())
        parts << Part::playhead;
    parts << Part::end;
    return parts;
}

std::optional<double> WaveformView::timeOf(Part part) const
{
    switch (part) {
    case Part::start:
        return m_selectionStart;
    case Part::end:
        return m_selectionEnd;
    case Part::playhead:
        return playhead();
    case Part::none:
        break;
    }
    return std::nullopt;
}

void WaveformView::updateStrip(std::optional<double> seconds)
{
    if (!seconds)
        return;
    // For x = 100 this repaints 30 pixels from 85, over the full height. Anything drawn wider
    // round a marker needs a larger kStripHalf, or traces of it stay behind when it moves.
    const int x = qRound(xOf(*seconds));
    update(QRect(x - kStripHalf, 0, 2 * kStripHalf, height()));
}

void WaveformView::updateBetween(double a, double b)
{
    const double left = std::min(xOf(a), xOf(b));
    const double right = std::max(xOf(a), xOf(b));
    // The knobs reach half their size beyond the handle, the focus ring a little more.
    const int reach = kKnob / 2 + 4;
    update(QRect(int(std::floor(left)) - reach, 0, int(std::ceil(right - left)) + 2 * reach, height()));
}

// The focus ring moves with the active part, so both the part left and the part reached are
// repainted.
void WaveformView::setActive(Part part)
{
    if (part == m_active)
        return;
    updateStrip(timeOf(m_active));
    m_active = part;
    updateStrip(timeOf(m_active));
}

// Renders only when something in the key has changed: size, pixel ratio, peaks, window or colours.
// Selection and playhead are left out on purpose, so that dragging and playing reuse the picture.
// Any new input to the drawing must join the key.
void WaveformView::ensurePicture()
{
    const NeuColors colors = NeuColors::of(this);
    const QRectF wave = waveRect();
    const double length = total();
    PictureKey key;
    key.size = wave.size().toSize();
    key.devicePixelRatio = devicePixelRatioF();
    key.generation = m_generation;
    // Fractions of the recording: a window of 30 to 60 in a total of 120 gives 0.25 to 0.5.
    key.from = windowStart() / length;
    key.to = windowEnd() / length;
    key.loud = withAlpha(colors.ink, 110);
    key.quiet = colors.ink;
    if (key == m_pictureKey && !m_picture.isNull())
        return;
    m_pictureKey = key;
    m_picture = QPixmap::fromImage(WaveformRenderer::render(m_waveform.peaks, key.from, key.to, key.size,
                                                            key.devicePixelRatio, {key.loud, key.quiet}));
}

void WaveformView::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    const QColor selectionColor = colors.tokens.accent2;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF wave = waveRect();
    const double h = height();
    // Clamped to the picture, so a selection wholly outside the window shrinks to xs == xe, and
    // the `xe > xs` checks then skip its drawing.
    const double xs = std::clamp(xOf(m_selectionStart), wave.left(), wave.right());
    const double xe = std::clamp(xOf(m_selectionEnd), wave.left(), wave.right());
    const QRectF selection(xs, 1, xe - xs, h - 2);

    if (xe > xs) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(selectionColor, 90));
        painter.drawRoundedRect(selection, 4, 4);
    }
    if (!m_waveform.isEmpty()) {
        ensurePicture();
        // Outside the selection the picture is faded: that part goes when the recording is cropped.
        painter.save();
        painter.setOpacity(kOutsideOpacity);
        // The same picture is drawn at the same origin through clips that meet at xs and xe, so
        // the faded and the full parts join without a shift.
        painter.setClipRect(QRectF(0, 0, xs, h));
        painter.drawPixmap(wave.topLeft(), m_picture);
        painter.setClipRect(QRectF(xe, 0, width() - xe, h));
        painter.drawPixmap(wave.topLeft(), m_picture);
        painter.restore();
        if (xe > xs) {
            painter.save();
            painter.setClipRect(QRectF(xs, 0, xe - xs, h));
            painter.drawPixmap(wave.topLeft(), m_picture);
            painter.restore();
        }
    } else {
        // No peaks (yet): the plain track, the selection on it.
        const QRectF track(wave.left(), h / 2 - 3, wave.width(), 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(colors.ink, 45));
        painter.drawRoundedRect(track, 3, 3);
        if (xe > xs) {
            painter.setBrush(selectionColor);
            painter.drawRoundedRect(QRectF(xs, track.top(), xe - xs, track.height()), 3, 3);
        }
    }
    if (xe > xs) {
        painter.setPen(QPen(colors.ink, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(selection, 4, 4);
    }

    // The active part is remembered without focus, but its ring shows only while the view has it.
    auto focusRing = [&](const QRectF &around) {
        if (!hasFocus())
            return;
        painter.setPen(QPen(colors.ink, 1.5, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(around, around.height() / 2, around.height() / 2);
    };
    for (Part part : {Part::start, Part::end}) {
        const double x = xOf(part == Part::start ? m_selectionStart : m_selectionEnd);
        // Uses the unclamped place, so a handle outside the window is not drawn at the edge as if
        // it were there. The half pixel allows for rounding at the ends.
        if (x < wave.left() - 0.5 || x > wave.right() + 0.5)
            continue;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.ink);
        painter.drawRect(QRectF(x - 1.5, 0, 3, h));
        const QRectF knob(x - kKnob / 2.0, h / 2 - kKnob / 2.0, kKnob, kKnob);
        painter.setPen(QPen(colors.ink, 2));
        painter.setBrush(selectionColor);
        painter.drawEllipse(knob.adjusted(1, 1, -1, -1));
        if (m_active == part)
            focusRing(knob.adjusted(-3, -3, 3, 3));
    }
    if (const std::optional<double> head = playhead()) {
        const double x = xOf(*head);
        if (x >= wave.left() - 0.5 && x <= wave.right() + 0.5) {
            // Accent in an ink outline reads over the waveform on light and dark paper alike.
            painter.setPen(Qt::NoPen);
            painter.setBrush(colors.ink);
            painter.drawRect(QRectF(x - 2, 2, 4, h - 4));
            painter.setBrush(colors.tokens.accent);
            painter.drawRect(QRectF(x - 1, 3, 2, h - 6));
            QPainterPath triangle;
            triangle.moveTo(x - kTriangleHalf, 0.75);
            triangle.lineTo(x + kTriangleHalf, 0.75);
            triangle.lineTo(x, kTriangleHeight);
            triangle.closeSubpath();
            painter.setPen(QPen(colors.ink, 1.5));
            painter.drawPath(triangle);
            if (m_active == Part::playhead)
                focusRing(QRectF(x - kTriangleHalf - 2, -1, 2 * kTriangleHalf + 4, kTriangleHeight + 3));
        }
    }
}

void WaveformView::moveSelection(double start, double end)
{
    const double before = m_selectionStart;
    const double beforeEnd = m_selectionEnd;
    setSelection(start, end);
    // Compared after clamping, so pushing a handle against its limit emits nothing.
    if (m_selectionStart != before || m_selectionEnd != beforeEnd)
        Q_EMIT selectionChanged(m_selectionStart, m_selectionEnd);
}

// The handles may meet but not cross: with a selection of 5 to 10, moving the start to 12 gives 10
// to 10. For the playhead, each key press moves it and seeks at once, while a mouse drag only
// moves the dragged copy and leaves the seek to the release.
void WaveformView::moveTo(Part part, double seconds, bool fromKeyboard)
{
    switch (part) {
    case Part::start:
        moveSelection(std::clamp(seconds, 0.0, m_selectionEnd), m_selectionEnd);
        break;
    case Part::end:
        moveSelection(m_selectionStart, std::clamp(seconds, m_selectionStart, total()));
        break;
    case Part::playhead: {
        const double t = std::clamp(seconds, 0.0, total());
        if (fromKeyboard) {
            setPlayhead(t);
            Q_EMIT seekRequested(t);
        } else {
            // Repaints the place being left, then the place reached.
            updateStrip(m_dragPlayhead);
            m_dragPlayhead = t;
            updateStrip(m_dragPlayhead);
            Q_EMIT playheadDragged(t);
        }
        break;
    }
    case Part::none:
        break;
    }
}

void WaveformView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double x = event->position().x();
    Part grabbed = Part::none;
    // Starts at the furthest distance that still grabs; each closer part lowers it.
    double nearest = kGrabReach;
    // In drawing order, so that on a tie the playhead, drawn last, wins.
    for (Part part : {Part::start, Part::end, Part::playhead}) {
        const std::optional<double> at = timeOf(part);
        if (!at)
            continue;
        const double distance = std::abs(xOf(*at) - x);
        if (distance <= nearest) {
            nearest = distance;
            grabbed = part;
        }
    }
    if (grabbed == Part::none) {
        // A press that plays from elsewhere leaves the keys on the playhead.
        if (playhead())
            setActive(Part::playhead);
        // Seeks at once and starts no drag, so moving on with the button held does nothing.
        Q_EMIT seekRequested(timeAt(x));
        return;
    }
    setActive(grabbed);
    // Gives moveTo() the place the playhead is leaving. Without it that strip would not be
    // repainted and the old playhead could stay visible.
    if (grabbed == Part::playhead)
        m_dragPlayhead = m_playhead;
    m_dragging = grabbed;
    // The press already moves the part to the pointer: grabbing a handle 4 pixels beside its
    // centre shifts it by those 4 pixels.
    moveTo(grabbed, timeAt(x), false);
}

void WaveformView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging != Part::none)
        moveTo(m_dragging, timeAt(event->position().x()), false);
}

void WaveformView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_dragging == Part::none)
        return;
    const Part released = m_dragging;
    // Cleared before the signal, so that a setPlayhead() call made in answer to the seek repaints
    // as usual.
    m_dragging = Part::none;
    if (released == Part::playhead && m_dragPlayhead) {
        const double at = *m_dragPlayhead;
        m_dragPlayhead.reset();
        updateStrip(at);
        // Until the player reports a new position, the playhead is back where it was last set.
        updateStrip(m_playhead);
        Q_EMIT seekRequested(at);
    }
}

void WaveformView::keyPressEvent(QKeyEvent *event)
{
    const std::optional<double> at = timeOf(m_active);
    // With no active part, or while the mouse drags, the key goes to the base class, so the two
    // inputs never move a part at once.
    if (!at || m_dragging != Part::none) {
        QWidget::keyPressEvent(event);
        return;
    }
    const double step = event->modifiers() & Qt::ShiftModifier ? kLargeStepSeconds : kStepSeconds;
    switch (event->key()) {
    case Qt::Key_Left:
        moveTo(m_active, *at - step, true);
        break;
    case Qt::Key_Right:
        moveTo(m_active, *at + step, true);
        break;
    case Qt::Key_Home:
        moveTo(m_active, windowStart(), true);
        break;
    case Qt::Key_End:
        // moveTo() still clamps: End on the start handle stops at the selection's end, not at the
        // window's.
        moveTo(m_active, windowEnd(), true);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Tab enters at the first part and Shift+Tab at the last. Focus gained in another way, such as by
// a click, keeps the active part if it still exists.
void WaveformView::focusInEvent(QFocusEvent *event)
{
    const QList<Part> parts = keyboardParts();
    if (event->reason() == Qt::BacktabFocusReason)
        setActive(parts.last());
    else if (event->reason() == Qt::TabFocusReason || !parts.contains(m_active))
        setActive(parts.first());
    QWidget::focusInEvent(event);
    updateStrip(timeOf(m_active));
}

void WaveformView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    updateStrip(timeOf(m_active));
}

bool WaveformView::focusNextPrevChild(bool next)
{
    // Tab walks through the handles and the playhead before it leaves.
    if (hasFocus()) {
        const QList<Part> parts = keyboardParts();
        const qsizetype at = parts.indexOf(m_active);
        const qsizetype to = at + (next ? 1 : -1);
        // With start, playhead and end, Tab from the end gives index 3 and Shift+Tab from the
        // start gives -1. Both fall through to the base class, which moves the focus to another
        // widget, as happens when no part is active.
        if (at >= 0 && to >= 0 && to < parts.size()) {
            setActive(parts.at(to));
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

} // namespace mirelune
