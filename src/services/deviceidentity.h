#pragma once

#include <QString>

namespace mirelune {

// This installation as the backend knows it.
struct DeviceIdentity {
    // Random version-4 UUID, lower case with hyphens, created once per installation.
    QString deviceId;
    // Display name of the operating system ("Windows" on Windows).
    QString deviceName;

    bool operator==(const DeviceIdentity &) const = default;
};

} // namespace mirelune
