/*
 * Builds an Inter QFont whose size is in pixels, not points.
 */
#include "theme/neufont.h"

namespace mirelune {

QFont neuFont(int pixelSize, QFont::Weight weight)
{
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

} // namespace mirelune
