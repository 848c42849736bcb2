#pragma once

#include "theme/neupalette.h"

#include <QColor>

namespace mirelune {

// The design tokens of the visual language; the backend may override any of them.
struct NeuTokens {
    QColor accent;
    QColor accent2;
    QColor accent3;
    QColor error;
    QColor onAccent;
    QColor playerBarBackground;
    double borderWidth = 0;
    double shadowOffset = 0;
    double radius = 0;
    double radiusLarge = 0;
    NeuPalette light;
    NeuPalette dark;

    static NeuTokens builtIn();

    bool operator==(const NeuTokens &) const = default;
};

} // namespace mirelune
