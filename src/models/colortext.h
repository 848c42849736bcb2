#pragma once

#include <QString>

#include <optional>

namespace mirelune {

// A colour as 0xAARRGGBB, kept free of the GUI library so that records stay in the core.
using Argb = quint32;

// "#RRGGBB" (opaque) or "#AARRGGBB", hex digits in either case; anything else is none.
std::optional<Argb> parseColor(const QString &text);
// "#" and eight upper-case hex digits AARRGGBB.
QString colorToHex(Argb color);

} // namespace mirelune
