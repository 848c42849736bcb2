#pragma once

// Network interfaces and UDP sockets in memory, for discovery tests: nothing here touches a real network.
//
//   auto net = std::make_shared<FakeNetwork>();
//   net->interfaces = {FakeNetwork::interface(u"eth0"_s, u"192.168.1.37"_s, 24)};
//   net->onSend = [&](const FakeNetwork::Sent &d) {                       // a simulated responder
//       net->deliver(d.from, d.fromPort, "HTTP/1.1 200 OK\r\n...", QHostAddress(u"192.168.1.20"_s), 1900);
//   };
//   ... overrideWithValue(udpSocketFactoryProvider, net->socketFactory()) ...
//
// Sockets bound on this network reach each other by address and port; a datagram is delivered on a later turn of
// the event loop, as a real one would be. What no socket is bound to reaches only `onSend`.

#include "net/networkinterfaces.h"
#include "net/udpsocket.h"

#include <QList>
#include <QMap>

#include <functional>
#include <memory>

namespace mirelune {

class FakeUdpSocket;

class FakeNetwork final : public NetworkInterfaces, public std::enable_shared_from_this<FakeNetwork> {
public:
    // One datagram a socket sent, with the socket's settings at the time.
    struct Sent {
        QByteArray data;
        QHostAddress from;
        quint16 fromPort = 0;
        QHostAddress to;
        quint16 toPort = 0;
        int hops = 1;
        bool loopback = true;
    };

    QList<NetworkInterfaceInfo> list() const override { return interfaces; }

    // An interface that is up and running, can multicast, with one IPv4 address.
    static NetworkInterfaceInfo interface(const QString &name, const QString &ip, int prefixLength);

    UdpSocketFactory socketFactory();

    // Hands a datagram to the socket bound at `to`:`port` as coming from `from`:`fromPort`; false when none is.
    bool deliver(const QHostAddress &to, quint16 port, QByteArray data, const QHostAddress &from, quint16 fromPort);

    const QList<Sent> &sent() const { return m_sent; }
    int boundSockets() const { return static_cast<int>(m_bound.size()); }

    QList<NetworkInterfaceInfo> interfaces;
    // Called for every datagram sent, after it was recorded.
    std::function<void(const Sent &)> onSend;
    // Binding to these addresses fails, as for an address the machine does not have.
    QList<QHostAddress> unbindable;
    // Sending from a socket bound to one of these fails.
    QList<QHostAddress> failingSends;

private:
    friend class FakeUdpSocket;
    using Key = std::pair<QString, quint16>;
    static Key keyOf(const QHostAddress &address, quint16 port) { return {address.toString(), port}; }

    quint16 m_nextPort = 40000;
    QMap<Key, FakeUdpSocket *> m_bound;
    QList<Sent> m_sent;
};

class FakeUdpSocket final : public UdpSocket {
    Q_OBJECT
public:
    explicit FakeUdpSocket(std::weak_ptr<FakeNetwork> network, QObject *parent = nullptr);
    ~FakeUdpSocket() override;

    bool bind(const QHostAddress &address, quint16 port = 0) override;
    bool setMulticastHops(int hops) override;
    bool setMulticastLoopback(bool enabled) override;
    bool send(const QByteArray &datagram, const QHostAddress &to, quint16 port) override;
    void close() override;

    QHostAddress localAddress() const override { return m_address; }
    quint16 localPort() const override { return m_port; }
    QString errorString() const override { return m_error; }

    int multicastHops() const { return m_hops; }
    bool multicastLoopback() const { return m_loopback; }
    bool isBound() const { return m_port != 0; }

    // A datagram arrives (on a later turn of the event loop).
    void receive(Datagram datagram);

private:
    bool requireBound();

    std::weak_ptr<FakeNetwork> m_network;
    QHostAddress m_address;
    quint16 m_port = 0;
    int m_hops = 1;
    bool m_loopback = true;
    QString m_error;
};

} // namespace mirelune
