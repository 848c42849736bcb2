/*
 * Keeps a label's text in step with an optional duration and a tenths flag: each setter stores its
 * value and calls refresh(), which rebuilds the text from both fields, so the setters can be
 * called in either order.
 */
#include "components/playback/timelabel.h"

#include "components/playback/clockformat.h"
#include "theme/neutype.h"

namespace mirelune {

TimeLabel::TimeLabel(QWidget *parent) : QLabel(parent)
{
    setNeuTextRole(this, NeuTextRole::bodySmall);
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
