#pragma once

#include <QColor>

namespace mirelune {

// The neutral colours of one brightness.
struct NeuPalette {
    QColor ink;      // outlines, text and icons on paper
    QColor paper;    // surfaces
    QColor tabStrip; // the strip behind the home tabs

    bool operator==(const NeuPalette &) const = default;
};

} // namespace mirelune
