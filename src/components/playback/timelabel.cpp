#include "components/playback/timelabel.h"

#include "components/playback/clockformat.h"

#include <algorithm>

namespace mirelune {

TimeLabel::TimeLabel(QWidget *parent) : QLabel(parent)
{
    // The theme's small body text.
    QFont f = font();
    // The theme sets its type in pixels; the point size is then unknown (-1).
    if (f.pixelSize() > 0)
        f.setPixelSize(std::max(1, qRound(f.pixelSize() * 0.85)));
    else
        f.setPointSizeF(f.pointSizeF() * 0.85);
    setFont(f);
    refresh();
}

QString TimeLabel::textFor(std::optional<std::chrono::milliseconds> duration, bool tenths)
{
    if (!duration)
        return QStringLiteral("--:--");
    return tenths ? formatClockTenths(duration) : formatClock(duration);
}

void TimeLabel::setDuration(std::optional<std::chrono::milliseconds> duration)
{
    m_duration = duration;
    refresh();
}

void TimeLabel::setTenths(bool tenths)
{
    m_tenths = tenths;
    refresh();
}

void TimeLabel::refresh()
{
    setText(textFor(m_duration, m_tenths));
}

} // namespace mirelune
