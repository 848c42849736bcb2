#pragma once

#include <QString>

namespace mirelune {

namespace build {
// Fixed when the program is built (cmake/BuildInfo.cmake): the short revision of the sources, "unknown" outside
// a git checkout, and the day of the build in UTC as year-month-day.
extern const char *const sourceRevision;
extern const char *const buildDate;
} // namespace build

// "Build <revision> · <date>", as the About page shows it.
QString buildLine();

} // namespace mirelune
