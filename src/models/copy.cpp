/*
 * Lists the keys of replaceable texts and their default wording; a listed key without wording,
 * such as "about.notice", gives an empty string.
 */
#include "models/copy.h"

namespace mirelune {

const QStringList &Copy::all()
{
    static const QStringList keys{QStringLiteral("about.tagline"), QStringLiteral("about.notice")};
    return keys;
}

QString Copy::builtIn(const QString &key)
{
    if (key == QLatin1String("about.tagline"))
        return QStringLiteral("An audio player with a focus on internet radio.");
    return QString();
}

} // namespace mirelune
