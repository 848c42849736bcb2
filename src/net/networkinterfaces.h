#pragma once

#include <QFlags>
#include <QHostAddress>
#include <QList>
#include <QString>

namespace mirelune {

// One address of a network interface, with its netmask as a prefix length (24 for 255.255.255.0).
struct InterfaceAddress {
    QHostAddress ip;
    int prefixLength = -1;
    bool operator==(const InterfaceAddress &) const = default;
};

// A network interface as the system lists it.
struct NetworkInterfaceInfo {
    enum class Flag { up = 0x1, running = 0x2, loopback = 0x4, multicast = 0x8, pointToPoint = 0x10 };
    Q_DECLARE_FLAGS(Flags, Flag)

    QString name;
    Flags flags;
    QList<InterfaceAddress> addresses;

    bool has(Flag flag) const { return flags.testFlag(flag); }
    bool operator==(const NetworkInterfaceInfo &) const = default;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(NetworkInterfaceInfo::Flags)

// Lists the machine's network interfaces. Discovery takes its interfaces from here, so that tests can hand it
// interfaces of their own instead of the machine's real networks.
class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;
    virtual QList<NetworkInterfaceInfo> list() const = 0;
};

} // namespace mirelune
