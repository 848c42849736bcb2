/*
 * Routes datagrams between in-memory sockets through one map from address and port to socket.
 * bind() enters a socket there and close(), which the destructor also calls, takes it out, so the
 * raw pointers do not outlive their sockets. send() records a datagram, passes it to deliver() and
 * then calls onSend. Sockets hold the network weakly, and bind() and send() fail once it is gone.
 */
#include "support/fakenetwork.h"

#include <QMetaObject>
#include <QPointer>

namespace mirelune {

NetworkInterfaceInfo FakeNetwork::interface(const QString &name, const QString &ip, int prefixLength)
{
    using Flag = NetworkInterfaceInfo::Flag;
    NetworkInterfaceInfo info;
    info.name = name;
    info.flags = NetworkInterfaceInfo::Flags(Flag::up) | Flag::running | Flag::multicast;
    info.addresses.append(InterfaceAddress{QHostAddress(ip), prefixLength});
    return info;
}

UdpSocketFactory FakeNetwork::socketFactory()
{
    // The network has to be owned by a shared_ptr; otherwise this weak pointer is empty and no
    // socket made by the factory can bind.
    std::weak_ptr<FakeNetwork> network = weak_from_this();
    return [network]() -> std::unique_ptr<UdpSocket> { return std::make_unique<FakeUdpSocket>(network); };
}

bool FakeNetwork::deliver(const QHostAddress &to, quint16 port, QByteArray data, const QHostAddress &from,
                          quint16 fromPort)
{
    FakeUdpSocket *socket = m_bound.value(keyOf(to, port));
    if (!socket)
        return false;
    socket->receive(Datagram{std::move(data), from, fromPort});
    return true;
}

FakeUdpSocket::FakeUdpSocket(std::weak_ptr<FakeNetwork> network, QObject *parent)
    : UdpSocket(parent), m_network(std::move(network))
{}

FakeUdpSocket::~FakeUdpSocket()
{
    close();
}

bool FakeUdpSocket::bind(const QHostAddress &address, quint16 port)
{
    const std::shared_ptr<FakeNetwork> network = m_network.lock();
    if (!network || isBound()) {
        m_error = QStringLiteral("cannot bind");
        return false;
    }
    if (network->unbindable.contains(address)) {
        m_error = QStringLiteral("The address is not available");
        return false;
    }
    // Port 0 asks for a number from the counter: 40000 for the first such socket, 40001 for the
    // next. The stored port must not stay 0, since isBound() reads that as unbound.
    if (port == 0)
        port = network->m_nextPort++;
    const FakeNetwork::Key key = FakeNetwork::keyOf(address, port);
    if (network->m_bound.contains(key)) {
        m_error = QStringLiteral("The bound address is already in use");
        return false;
    }
    network->m_bound.insert(key, this);
    m_address = address;
    m_port = port;
    return true;
}

bool FakeUdpSocket::requireBound()
{
    if (!isBound())
        m_error = QStringLiteral("the socket is not bound");
    return isBound();
}

bool FakeUdpSocket::setMulticastHops(int hops)
{
    if (!requireBound())
        return false;
    m_hops = hops;
    return true;
}

bool FakeUdpSocket::setMulticastLoopback(bool enabled)
{
    if (!requireBound())
        return false;
    m_loopback = enabled;
    return true;
}

bool FakeUdpSocket::send(const QByteArray &datagram, const QHostAddress &to, quint16 port)
{
    const std::shared_ptr<FakeNetwork> network = m_network.lock();
    // failingSends is matched against the socket's own address, not the destination.
    if (!network || !isBound() || network->failingSends.contains(m_address)) {
        m_error = QStringLiteral("Network unreachable");
        return false;
    }
    // A local copy, so onSend keeps a valid reference even if it triggers further sends that grow
    // m_sent.
    const FakeNetwork::Sent sent{datagram, m_address, m_port, to, port, m_hops, m_loopback};
    network->m_sent.append(sent);
    // The result is ignored: as with real UDP, a datagram nobody listens for still counts as sent.
    network->deliver(to, port, datagram, m_address, m_port);
    if (network->onSend)
        network->onSend(sent);
    return true;
}

void FakeUdpSocket::close()
{
    if (!isBound())
        return;
    if (const std::shared_ptr<FakeNetwork> network = m_network.lock())
        network->m_bound.remove(FakeNetwork::keyOf(m_address, m_port));
    // Cleared only after the removal above, which needs the port for its key.
    m_port = 0;
}

void FakeUdpSocket::receive(Datagram datagram)
{
    // The signal waits for a later turn, even when a socket sends to itself. The socket may be
    // closed by then, so isBound() is checked at that point and the datagram is dropped.
    const QPointer<FakeUdpSocket> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, datagram = std::move(datagram)]() {
            if (self && self->isBound())
                Q_EMIT self->datagramReceived(datagram);
        },
        Qt::QueuedConnection);
}

} // namespace mirelune
