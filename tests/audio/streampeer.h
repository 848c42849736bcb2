#pragma once

#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

// A stream server on loopback that answers each path with scripted raw bytes and records the requests.
// No Q_OBJECT: header-only and without signals, so no moc is needed.
class StreamPeer : public QObject {
public:
    struct Reply {
        QByteArray bytes;
        bool closeAfter = true;
    };
    // How a reply goes out: in one write, or one byte per write with a turn of the event loop after each, so that
    // the client reads the status line, headers and chunk-size lines in pieces.
    enum class Delivery { whole, byteAtATime };

    explicit StreamPeer(Delivery delivery = Delivery::whole) : m_delivery(delivery)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &StreamPeer::accept);
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path)); }
    void reply(const QByteArray &path, Reply r) { m_replies.insert(path, std::move(r)); }

    QList<QByteArray> requests;
    QList<QByteArray> paths;
    int openConnections = 0;

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++openConnections;
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
                --openConnections;
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer]() {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0 || buffer->isNull())
                    return;
                const QByteArray request = buffer->left(end);
                *buffer = QByteArray();
                requests.append(request);
                const QByteArray path = request.split(' ').value(1);
                paths.append(path);
                send(socket, m_replies.value(path, Reply{"HTTP/1.0 404 Not Found\r\n\r\n", true}));
            });
        }
    }

    void send(QTcpSocket *socket, const Reply &r)
    {
        if (m_delivery == Delivery::whole) {
            socket->write(r.bytes);
            if (r.closeAfter)
                socket->disconnectFromHost();
            return;
        }
        // Without Nagle's algorithm each byte leaves at once instead of waiting for the client's delayed ACK. A zero
        // timer fires once per turn of the event loop, after the client has had its turn to read.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *timer = new QTimer(socket);
        timer->setInterval(0);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, r]() {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop(); // the client hung up; the rest is not wanted
                return;
            }
            if (*sent < r.bytes.size()) {
                socket->write(r.bytes.constData() + *sent, 1);
                socket->flush();
                ++*sent;
                return;
            }
            timer->stop();
            if (r.closeAfter)
                socket->disconnectFromHost();
        });
        timer->start();
    }

    Delivery m_delivery;
    QTcpServer m_server;
    QMap<QByteArray, Reply> m_replies;
};

// Audio runs of `metaint` bytes, each followed by a metadata block for the given text (empty text: length 0).
inline QByteArray icyStreamBody(int metaint, const QList<QByteArray> &texts)
{
    QByteArray body;
    for (const QByteArray &text : texts) {
        body += QByteArray(metaint, 'a');
        const int blocks = static_cast<int>((text.size() + 15) / 16);
        body += static_cast<char>(blocks);
        body += text;
        body += QByteArray(blocks * 16 - text.size(), '\0');
    }
    return body;
}

inline QByteArray chunked(const QByteArray &body, int chunkSize)
{
    QByteArray out;
    for (qsizetype i = 0; i < body.size(); i += chunkSize) {
        const QByteArray part = body.mid(i, chunkSize);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}
