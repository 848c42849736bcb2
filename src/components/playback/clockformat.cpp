/*
 * Turns optional durations into clock text by integer division, after clamping so that a negative
 * duration shows as zero.
 */
#include "components/playback/clockformat.h"

#include <algorithm>
#include <cmath>

namespace mirelune {

namespace {

constexpr qint64 kMaxUnits = qint64(1) << 31;

QString twoDigits(qint64 n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatClock(std::optional<std::chrono::milliseconds> duration)
{
    const qint64 ms = duration ? duration->count() : 0;
    // Whole seconds, truncated towards zero, then clamped.
    const qint64 s = std::clamp<qint64>(ms / 1000, 0, kMaxUnits);
    // 3,723,000 ms is 3723 s: 1 hour, 62 % 60 = 2 minutes and 3 seconds, so "1:02:03".
    if (s < 3600)
        return QString::number(s / 60) + QLatin1Char(':') + twoDigits(s % 60);
    return QString::number(s / 3600) + QLatin1Char(':') + twoDigits(s / 60 % 60) + QLatin1Char(':') + twoDigits(s % 60);
}

QString formatClockTenths(std::optional<std::chrono::milliseconds> duration)
{
    const qint64 ms = duration ? duration->count() : 0;
    // Rounding comes before the split so that it carries into seconds and minutes: 59,960 ms
    // becomes 600 tenths and shows as "1:00.0", not "0:59.10".
    const qint64 t =
        std::clamp<qint64>(static_cast<qint64>(std::llround(static_cast<double>(ms) / 100.0)), 0, kMaxUnits);
    const qint64 seconds = t / 10;
    return QString::number(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60) + QLatin1Char('.') +
           QString::number(t % 10);
}

} // namespace mirelune
