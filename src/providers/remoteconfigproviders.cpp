#include "providers/remoteconfigproviders.h"

#include "buildsettings.h"

#include <QCoreApplication>

namespace mirelune {

QString applicationVersionName()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QString::fromUtf8(build::appVersion);
    // The build number travels after "+" and is not part of the version name.
    return version.section(u'+', 0, 0).trimmed();
}

} // namespace mirelune
