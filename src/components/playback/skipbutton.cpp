/*
 * Paints a button for jumping by a fixed number of seconds, set once at construction. The amount
 * and direction determine the tooltip, the object name and the icon; the jump itself is left to
 * whoever handles the click. Painting uses a ready-made icon if standardIcon names one, else it
 * composes an arrow and a number.
 */
#include "components/playback/skipbutton.h"

#include "components/iconpainter.h"
#include "components/neuiconbutton.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QPainter>

namespace mirelune {

SkipButton::SkipButton(int seconds, bool forward, int size, QWidget *parent)
    : QAbstractButton(parent), m_seconds(seconds), m_forward(forward), m_size(size)
{
    setObjectName(forward ? QStringLiteral("SkipForward") : QStringLiteral("SkipBack"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    setToolTip(toolTipFor(seconds, forward));
    setAccessibleName(toolTip());
}

// Ten seconds forward gives "forward_10"; 15 gives an empty string, which sends paintEvent to the
// composed version.
QString SkipButton::standardIcon(int seconds, bool forward)
{
    if (seconds != 5 && seconds != 10 && seconds != 30)
        return {};
    return (forward ? QStringLiteral("forward_") : QStringLiteral("replay_")) + QString::number(seconds);
}

QString SkipButton::toolTipFor(int seconds, bool forward)
{
    return (forward ? QStringLiteral("Forward ") : QStringLiteral("Back ")) + QString::number(seconds) +
           QStringLiteral("s");
}

void SkipButton::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintIconButtonChrome(painter, *this, colors);
    const QColor glyph = isEnabled() ? colors.ink : withAlpha(colors.ink, 110);
    // Takes off the 8 pixels per side that sizeHint added, so the icon is m_size square.
    const QRectF box = QRectF(rect()).adjusted(8, 8, -8, -8);
    const QString icon = standardIcon(m_seconds, m_forward);
    if (!icon.isEmpty()) {
        IconPainter::paint(painter, box, icon, glyph);
        return;
    }
    // The replay arrow turns clockwise when mirrored, which reads as forward.
    painter.save();
    // Mirrors about the box's vertical centre line: with the centre at 24, x = 10 lands on 38.
    if (m_forward) {
        painter.translate(box.center().x() * 2, 0);
        painter.scale(-1, 1);
    }
    IconPainter::paint(painter, box, QStringLiteral("replay"), glyph);
    // Undoes the mirroring before the number is drawn, or its digits would be reversed.
    painter.restore();
    painter.setFont(neuFont(NeuTextRole::labelSmall));
    painter.setPen(glyph);
    // The slight downward shift is 6% of the height, about 2 pixels for a 32 pixel icon.
    painter.drawText(box.translated(0, box.height() * 0.06), Qt::AlignCenter, QString::number(m_seconds));
}

} // namespace mirelune
