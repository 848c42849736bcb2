#pragma once

#include <QString>

namespace mirelune {

struct VersionGate;

enum class UpdateSeverity { none, recommended, required };

// -1, 0 or 1. Groups compare as integers (unparsable groups as 0), missing groups as 0: 1.2 == 1.2.0, 1.10 > 1.9.
int compareVersions(const QString &a, const QString &b);

// `none` for an application version that is not a valid version text.
UpdateSeverity updateSeverity(const VersionGate &gate, const QString &version);

} // namespace mirelune
