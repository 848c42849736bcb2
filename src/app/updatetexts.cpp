/*
 * Maps a platform key to a one-sentence update instruction; keys are compared exactly, case
 * included, and a key other than the three tested gets the download sentence.
 */
#include "app/updatetexts.h"

#include "buildsettings.h"

#include <QUrl>

namespace mirelune {

QString updatePlatformText(const QString &platform)
{
    if (platform == QLatin1String("android"))
        return QStringLiteral("Update Mirelune from the Play Store.");
    if (platform == QLatin1String("ios"))
        return QStringLiteral("Update Mirelune from the App Store.");
    if (platform == QLatin1String("web"))
        return QStringLiteral("Reload this page to get the latest version.");
    // Only the host of the site address is shown, without scheme or path.
    return QStringLiteral("Download the latest Mirelune from ") + QUrl(QString::fromUtf8(build::websiteUrl)).host() +
           QStringLiteral(".");
}

} // namespace mirelune
