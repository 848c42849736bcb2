#pragma once

#include "net/udpsocket.h"

class QUdpSocket;

namespace mirelune {

// A UdpSocket on QUdpSocket. Only the composition root makes these (through the socket factory entry).
class SystemUdpSocket final : public UdpSocket {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemUdpSocket)
public:
    explicit SystemUdpSocket(QObject *parent = nullptr);
    ~SystemUdpSocket() override;

    bool bind(const QHostAddress &address, quint16 port = 0) override;
    bool setMulticastHops(int hops) override;
    bool setMulticastLoopback(bool enabled) override;
    bool send(const QByteArray &datagram, const QHostAddress &to, quint16 port) override;
    void close() override;

    QHostAddress localAddress() const override;
    quint16 localPort() const override;
    QString errorString() const override;

    // The options as the system holds them now, to check that they reached the socket.
    int multicastHops() const;
    bool multicastLoopback() const;

private:
    bool setOption(int option, int value);
    void drain();

    QUdpSocket *m_socket;
    QString m_error;
};

} // namespace mirelune
