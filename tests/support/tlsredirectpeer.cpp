/*
 * Answers TLS connections on the loopback address with a 302 to the same target over plain HTTP.
 * start() first has the openssl command make a self-signed certificate and key, then gives both to
 * a QSslServer and listens. Each accepted socket gathers its request in m_heads until the header
 * block is complete, then gets its answer and is closed. A step that fails leaves its text in
 * m_error and makes start() return false.
 */
#include "support/tlsredirectpeer.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

namespace mirelune {

TlsRedirectPeer::TlsRedirectPeer(QObject *parent) : QObject(parent) {}

TlsRedirectPeer::~TlsRedirectPeer() = default;

QString TlsRedirectPeer::caFile() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("cert.pem")) : QString();
}

quint16 TlsRedirectPeer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

bool TlsRedirectPeer::makeCertificate()
{
    if (!m_certificate.isNull())
        return true;
    m_dir = std::make_unique<QTemporaryDir>();
    QProcess openssl;
    // Puts stderr into the same stream, so that readAll() below also returns what openssl says
    // about a failure.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   m_dir->filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), caFile()});
    // A false return covers a command that could not start as well as one still running after 60
    // seconds.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl could not make a certificate: ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    QFile cert(caFile());
    QFile key(m_dir->filePath(QStringLiteral("key.pem")));
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("the certificate files cannot be read");
        return false;
    }
    m_certificate = QSslCertificate(&cert, QSsl::Pem);
    m_key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull()) {
        m_error = QStringLiteral("the certificate files are not usable");
        return false;
    }
    return true;
}

bool TlsRedirectPeer::start(quint16 httpPort)
{
    m_httpPort = httpPort;
    if (!makeCertificate())
        return false;
    auto *server = new QSslServer(this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(m_certificate);
    configuration.setPrivateKey(m_key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    server->setSslConfiguration(configuration);
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &TlsRedirectPeer::accept);
    m_server = server;
    // No port is passed, so the system picks a free one, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost)) {
        m_error = m_server->errorString();
        return false;
    }
    return true;
}

void TlsRedirectPeer::accept()
{
    // One signal may stand for several queued connections, so the queue is drained until it
    // returns null.
    while (auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection())) {
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_heads.remove(socket); });
        connect(socket, &QIODevice::readyRead, this, [this, socket] {
            QByteArray &head = m_heads[socket];
            head += socket->readAll();
            if (!head.contains("\r\n\r\n")) {
                // The header may arrive in pieces; a request that passes 65536 bytes without a
                // blank line is cut off.
                if (head.size() > 64 * 1024)
                    socket->abort();
                return;
            }
            // "GET /a?b=1 HTTP/1.1" splits into three parts, and value(1) gives "/a?b=1"; a line
            // without a space gives an empty target.
            const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
            // Ends the life of the head reference, so the request line has to be split off before
            // this.
            m_heads.remove(socket);
            const QByteArray target = requestLine.value(1);
            m_targets << target;
            // The port is read for each answer, so setHttpPort() also takes effect while the peer
            // is listening.
            socket->write("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + QByteArray::number(m_httpPort) +
                          target + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Pending output is still written before the connection closes.
            socket->disconnectFromHost();
        });
    }
}

} // namespace mirelune
