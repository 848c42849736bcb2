/*
 * Hands a URL to Qt's desktop services and returns their success flag.
 */
#include "app/desktopurlopener.h"

#include <QDesktopServices>

namespace mirelune {

bool DesktopUrlOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace mirelune
