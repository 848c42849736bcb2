/*
 * Paints a button with three faces: play, pause and a loading ring. The owner sets the state
 * through setPlaying and setLoading; a click changes nothing here, so the owner has to react to it
 * and report the new state. Both setters refresh the texts and repaint, and loading takes
 * precedence over playing in both.
 */
#include "components/playback/playpausebutton.h"

#include "components/iconpainter.h"
#include "components/neuiconbutton.h"
#include "components/progressring.h"
#include "theme/neucolors.h"

#include <QPainter>
#include <QTimer>

namespace mirelune {

namespace {
// The plain variant keeps the icon button's margin round its icon.
constexpr int kPlainMargin = 8;
// Side of the loading ring in the plain variant; the filled one uses half its own side.
constexpr int kPlainProgress = 18;
} // namespace

PlayPauseButton::PlayPauseButton(int size, bool filled, QWidget *parent)
    : QAbstractButton(parent), m_size(size), m_filled(filled), m_spin(new QTimer(this))
{
    setObjectName(QStringLiteral("PlayPauseButton"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    // About 30 repaints per second, running only while loading, so an idle button costs nothing.
    m_spin->setInterval(33);
    connect(m_spin, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    updateTexts();
}

// For a size of 24, the plain variant measures 40 with its margins and the filled one 24.
QSize PlayPauseButton::sizeHint() const
{
    const int side = m_filled ? m_size : m_size + 2 * kPlainMargin;
    return QSize(side, side);
}

QString PlayPauseButton::iconName() const
{
    return m_playing ? QStringLiteral("pause") : QStringLiteral("play_arrow");
}

void PlayPauseButton::setPlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    updateTexts();
    update();
}

// The early return keeps repeated calls from restarting the timer.
void PlayPauseButton::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    if (loading)
        m_spin->start();
    else
        m_spin->stop();
    updateTexts();
    update();
}

void PlayPauseButton::updateTexts()
{
    const QString text = m_loading   ? QStringLiteral("Loading")
                         : m_playing ? QStringLiteral("Pause")
                                     : QStringLiteral("Play");
    // The tooltip is cleared while loading, but the accessible name still announces the state.
    setToolTip(m_loading ? QString() : text);
    setAccessibleName(text);
}

void PlayPauseButton::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    // Qt sets this window attribute once focus moves by keyboard, so a mouse click shows no focus
    // frame.
    const bool keyboardFocus = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
    const double ringWidth = std::max(2.0, colors.tokens.borderWidth);
    // Returns before any fill, border or focus frame, leaving only the ring visible.
    if (m_loading) {
        const double side = m_filled ? m_size * 0.5 : kPlainProgress;
        const QRectF ring(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        paintProgressRing(painter, ring, colors.ink, m_filled ? 3 : 2);
        return;
    }
    if (m_filled) {
        const double radius = 0.19 * m_size;
        // The inset leaves room for the outer half of the border stroke, which the widget edge
        // would otherwise clip.
        const QRectF square = box.adjusted(1, 1, -1, -1);
        QColor fill = colors.tokens.accent;
        // Pressed is tested first because the pointer is normally over the button then too.
        if (isDown())
            fill = fill.darker(112);
        else if (underMouse())
            fill = fill.lighter(106);
        // A pen of width 0 still draws a one pixel line in Qt, so a theme without borders needs
        // NoPen.
        painter.setPen(colors.tokens.borderWidth > 0 ? QPen(colors.ink, colors.tokens.borderWidth) : Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(square, radius, radius);
        if (keyboardFocus) {
            painter.setPen(QPen(colors.tokens.onAccent, ringWidth, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(square.adjusted(4, 4, -4, -4), radius * 0.7, radius * 0.7);
        }
        const double glyph = 0.56 * m_size;
        const QRectF glyphBox(box.center().x() - glyph / 2, box.center().y() - glyph / 2, glyph, glyph);
        IconPainter::paint(painter, glyphBox, iconName(),
                           isEnabled() ? colors.tokens.onAccent : withAlpha(colors.tokens.onAccent, 110));
        return;
    }
    // The plain variant gets its surroundings from the shared icon button helper, and the margin
    // brings the icon back to m_size.
    paintIconButtonChrome(painter, *this, colors);
    IconPainter::paint(painter, box.adjusted(kPlainMargin, kPlainMargin, -kPlainMargin, -kPlainMargin), iconName(),
                       isEnabled() ? colors.ink : withAlpha(colors.ink, 110));
}

} // namespace mirelune
