/*
 * Joins the source revision and build date into one line of display text.
 */
#include "core/buildinfo.h"

namespace mirelune {

QString buildLine()
{
    return QStringLiteral("Build ") + QString::fromLatin1(build::sourceRevision) + QStringLiteral(" \u00b7 ") +
           QString::fromLatin1(build::buildDate);
}

} // namespace mirelune
