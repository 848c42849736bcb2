#pragma once

#include <QFont>

namespace mirelune {

// The interface type (Inter) at a pixel size and weight, for text painted by hand.
QFont neuFont(int pixelSize, QFont::Weight weight);

} // namespace mirelune
