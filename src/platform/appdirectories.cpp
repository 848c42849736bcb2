/*
 * Asks Qt for four writable locations and bundles the paths, without creating the folders.
 */
#include "platform/appdirectories.h"

#include <QStandardPaths>

namespace mirelune {

AppDirectories AppDirectories::standard()
{
    // Values fill the fields in declaration order; all are QString, so a swapped pair would still
    // compile.
    return AppDirectories{QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                          QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                          QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                          QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

} // namespace mirelune
