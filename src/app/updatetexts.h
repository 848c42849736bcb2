#pragma once

#include <QString>

namespace mirelune {

// How to get the update on a platform, as the update nudge and the update-required overlay say it.
QString updatePlatformText(const QString &platform);

} // namespace mirelune
