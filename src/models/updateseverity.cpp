/*
 * Grades how urgently a version needs updating by comparing it with the gate's limits.
 * compareVersions walks the dot-separated groups from the left and stops at the first difference.
 */
#include "models/updateseverity.h"

#include "models/versiongate.h"

#include <QStringList>

#include <algorithm>

namespace mirelune {

int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    const qsizetype length = std::max(left.size(), right.size());
    auto group = [](const QStringList &groups, qsizetype i) -> qint64 {
        if (i >= groups.size())
            return 0;
        bool ok = false;
        const qint64 n = groups.at(i).toLongLong(&ok);
        // A group too large for qint64 fails to parse as well and counts as 0.
        return ok ? n : 0;
    };
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 x = group(left, i);
        const qint64 y = group(right, i);
        // For 1.10 against 1.9 the first groups tie, then 10 against 9 gives 1.
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

UpdateSeverity updateSeverity(const VersionGate &gate, const QString &version)
{
    if (!VersionGate::isValidVersion(version))
        return UpdateSeverity::none;
    // The minimum is tested first, since a version below both limits must come out as required.
    if (gate.minimum && compareVersions(version, *gate.minimum) < 0)
        return UpdateSeverity::required;
    if (gate.recommended && compareVersions(version, *gate.recommended) < 0)
        return UpdateSeverity::recommended;
    return UpdateSeverity::none;
}

} // namespace mirelune
