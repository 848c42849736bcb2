#pragma once

#include <QString>

namespace mirelune {

// How the application picks its colours: follow the system, or force light or dark.
enum class ThemeMode { system, light, dark };

// The stored name: "system", "light" or "dark".
QString themeModeName(ThemeMode mode);
// "light" and "dark" (exact case) give those modes; anything else, including none, gives system.
ThemeMode themeModeFromName(const QString &name);

} // namespace mirelune
