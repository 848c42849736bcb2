#pragma once

#include "net/networkinterfaces.h"

namespace mirelune {

// The machine's real interfaces (QNetworkInterface). Only the composition root makes one.
class SystemNetworkInterfaces final : public NetworkInterfaces {
public:
    QList<NetworkInterfaceInfo> list() const override;
};

} // namespace mirelune
