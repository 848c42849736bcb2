#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace mirelune {

// One datagram as it arrived.
struct Datagram {
    QByteArray data;
    QHostAddress sender;
    quint16 senderPort = 0;
};

// A UDP socket as discovery uses it: bound to one local address, sending datagrams (multicast among them) and
// signalling those that arrive. Operations report failure by their result and errorString(); none throws.
class UdpSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~UdpSocket() override = default;

    // Binds to `address` and `port`; port 0 lets the system choose one.
    virtual bool bind(const QHostAddress &address, quint16 port = 0) = 0;
    // How many routers a multicast datagram may cross (the IPv4 TTL); set after bind.
    virtual bool setMulticastHops(int hops) = 0;
    // Whether multicast datagrams this socket sends come back to the sending machine; set after bind.
    virtual bool setMulticastLoopback(bool enabled) = 0;
    // Sends the whole datagram or fails.
    virtual bool send(const QByteArray &datagram, const QHostAddress &to, quint16 port) = 0;
    // Stops receiving and releases the address; nothing is signalled afterwards.
    virtual void close() = 0;

    virtual QHostAddress localAddress() const = 0;
    virtual quint16 localPort() const = 0;
    virtual QString errorString() const = 0;

Q_SIGNALS:
    void datagramReceived(const mirelune::Datagram &datagram);
};

// Makes a new, unbound socket.
using UdpSocketFactory = std::function<std::unique_ptr<UdpSocket>()>;

} // namespace mirelune
