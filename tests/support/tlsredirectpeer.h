#pragma once

// A TLS peer on 127.0.0.1 for redirect chains that pass through https: every request is answered with a redirect
// to the same path and query on `http://127.0.0.1:<httpPort>`. Its certificate (for the address 127.0.0.1) is
// made at start with the openssl command and is trusted by nothing unless a test says so (caFile()).
//
//   TlsRedirectPeer tls;
//   QVERIFY2(tls.start(server.baseUrl().port()), qPrintable(tls.error()));
//   server.start({"--fetch-ca-file", tls.caFile()});

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>

class QTcpServer;
class QTemporaryDir;

namespace mirelune {

class TlsRedirectPeer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsRedirectPeer)
public:
    explicit TlsRedirectPeer(QObject *parent = nullptr);
    ~TlsRedirectPeer() override;

    // Makes the certificate (once) and listens; false with error() set when either fails.
    bool start(quint16 httpPort);
    // Changes where redirects point, for a server started after the peer.
    void setHttpPort(quint16 httpPort) { m_httpPort = httpPort; }
    quint16 port() const;
    // The certificate as a PEM file, to be trusted explicitly by the side under test.
    QString caFile() const;
    QSslCertificate certificate() const { return m_certificate; }
    QString error() const { return m_error; }
    // The request targets answered so far.
    QList<QByteArray> targets() const { return m_targets; }

private:
    bool makeCertificate();
    void accept();

    std::unique_ptr<QTemporaryDir> m_dir;
    QTcpServer *m_server = nullptr;
    QSslCertificate m_certificate;
    QSslKey m_key;
    quint16 m_httpPort = 0;
    QString m_error;
    QList<QByteArray> m_targets;
    QHash<QObject *, QByteArray> m_heads;
};

} // namespace mirelune
