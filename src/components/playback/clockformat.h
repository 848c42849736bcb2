#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace mirelune {

// "4:05" below an hour, "1:02:03" from an hour; none counts as 0.
QString formatClock(std::optional<std::chrono::milliseconds> duration);
// Total minutes (never hours), seconds and tenths: "1:05.4", "62:03.0"; none counts as 0.
QString formatClockTenths(std::optional<std::chrono::milliseconds> duration);

} // namespace mirelune
