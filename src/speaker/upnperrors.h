#pragma once

#include <QString>

#include <optional>

namespace mirelune {

// The standard text of a UPnP error code (400-612), none for codes the table does not hold. The table is shared
// by every service.
std::optional<QString> upnpErrorMessage(int code);

} // namespace mirelune
