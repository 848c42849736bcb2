/*
 * Puts a QUdpSocket behind the UdpSocket interface. Binding comes first, since setOption() refuses
 * an unbound socket; arriving datagrams then travel from readyRead through drain() and out as
 * datagramReceived signals. bind(), setOption() and send() return false on failure and leave the
 * reason in m_error, which a later success does not clear, so errorString() describes the last
 * failure and not the last call.
 */
#include "platform/systemudpsocket.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QUdpSocket>
#include <QVariant>

namespace mirelune {

SystemUdpSocket::SystemUdpSocket(QObject *parent) : UdpSocket(parent), m_socket(new QUdpSocket(this))
{
    connect(m_socket, &QUdpSocket::readyRead, this, &SystemUdpSocket::drain);
}

SystemUdpSocket::~SystemUdpSocket() = default;

bool SystemUdpSocket::bind(const QHostAddress &address, quint16 port)
{
    if (m_socket->bind(address, port))
        return true;
    m_error = m_socket->errorString();
    return false;
}

bool SystemUdpSocket::setOption(int option, int value)
{
    if (m_socket->state() != QAbstractSocket::BoundState) {
        m_error = QStringLiteral("the socket is not bound");
        return false;
    }
    const auto which = static_cast<QAbstractSocket::SocketOption>(option);
    m_socket->setSocketOption(which, value);
    // Qt gives no result for a refused option; what the system holds afterwards tells.
    if (m_socket->socketOption(which).toInt() != value) {
        m_error = QStringLiteral("the system refused the socket option");
        return false;
    }
    return true;
}

bool SystemUdpSocket::setMulticastHops(int hops)
{
    return setOption(QAbstractSocket::MulticastTtlOption, hops);
}

bool SystemUdpSocket::setMulticastLoopback(bool enabled)
{
    return setOption(QAbstractSocket::MulticastLoopbackOption, enabled ? 1 : 0);
}

int SystemUdpSocket::multicastHops() const
{
    return m_socket->socketOption(QAbstractSocket::MulticastTtlOption).toInt();
}

bool SystemUdpSocket::multicastLoopback() const
{
    return m_socket->socketOption(QAbstractSocket::MulticastLoopbackOption).toInt() != 0;
}

bool SystemUdpSocket::send(const QByteArray &datagram, const QHostAddress &to, quint16 port)
{
    // writeDatagram() returns the bytes sent, or -1 on failure, which no size equals; an empty
    // datagram succeeds as 0 == 0.
    if (m_socket->writeDatagram(datagram, to, port) == datagram.size())
        return true;
    m_error = m_socket->errorString();
    return false;
}

void SystemUdpSocket::close()
{
    m_socket->close();
}

QHostAddress SystemUdpSocket::localAddress() const
{
    return m_socket->localAddress();
}

quint16 SystemUdpSocket::localPort() const
{
    return m_socket->localPort();
}

QString SystemUdpSocket::errorString() const
{
    return m_error;
}

void SystemUdpSocket::drain()
{
    // A receiver may close or delete this socket from its slot.
    const QPointer<SystemUdpSocket> self(this);
    // Qt does not emit readyRead again while a datagram is left unread, so one call reads until
    // none is pending. The order of the tests matters: self comes first because m_socket is gone
    // once a slot has deleted this object, and the state test ends the loop after a slot has
    // closed the socket.
    while (self && m_socket->state() == QAbstractSocket::BoundState && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram received = m_socket->receiveDatagram();
        if (!received.isValid())
            break;
        Q_EMIT datagramReceived(
            Datagram{received.data(), received.senderAddress(), static_cast<quint16>(received.senderPort())});
    }
}

} // namespace mirelune
