#pragma once

#include "core/serviceregistry.h"
#include "net/networkinterfaces.h"
#include "net/udpsocket.h"

#include <memory>

namespace mirelune {

// The machine's network interfaces and UDP sockets, wired by the composition root. Tests give interfaces and
// sockets of their own that never touch the machine's networks.
extern const Provider<std::shared_ptr<NetworkInterfaces>> networkInterfacesProvider;
extern const Provider<UdpSocketFactory> udpSocketFactoryProvider;

} // namespace mirelune
