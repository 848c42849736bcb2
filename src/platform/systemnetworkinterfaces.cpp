/*
 * Copies the machine's interfaces, as Qt reports them, into the net layer's own records of name,
 * flags and addresses. Nothing is filtered or cached: interfaces that are down or have no address
 * are listed too, so a caller must choose by the flags, and each call asks Qt again.
 */
#include "platform/systemnetworkinterfaces.h"

#include <QNetworkInterface>

namespace mirelune {

QList<NetworkInterfaceInfo> SystemNetworkInterfaces::list() const
{
    using Flag = NetworkInterfaceInfo::Flag;
    QList<NetworkInterfaceInfo> out;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        NetworkInterfaceInfo info;
        info.name = interface.name();
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        info.flags.setFlag(Flag::up, flags.testFlag(QNetworkInterface::IsUp));
        info.flags.setFlag(Flag::running, flags.testFlag(QNetworkInterface::IsRunning));
        info.flags.setFlag(Flag::loopback, flags.testFlag(QNetworkInterface::IsLoopBack));
        info.flags.setFlag(Flag::multicast, flags.testFlag(QNetworkInterface::CanMulticast));
        info.flags.setFlag(Flag::pointToPoint, flags.testFlag(QNetworkInterface::IsPointToPoint));
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        // One interface can carry several addresses, IPv4 and IPv6 alike; prefixLength() is -1
        // where Qt cannot determine it.
        for (const QNetworkAddressEntry &entry : entries)
            info.addresses.append(InterfaceAddress{entry.ip(), entry.prefixLength()});
        out.append(std::move(info));
    }
    return out;
}

} // namespace mirelune
