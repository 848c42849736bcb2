#pragma once

#include "quillet/models/thememode.h"

namespace mirelune {

enum class Brightness { light, dark };

// What the desktop currently prefers, judged from the platform palette.
Brightness systemBrightness();
// The brightness a theme mode setting asks for.
Brightness brightnessFor(ThemeMode mode);

} // namespace mirelune
