#include "quillet/services/oidcloopbackserver.h"

#include "core/apperror.h"
#include "core/logging.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace mirelune {

namespace {

// A redirect is one short request line; anything bigger is not from the identity provider.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;
// A finished answer is given this long to reach the browser before its connection is dropped.
constexpr int kFlushGraceMs = 5000;
// Ports tried before giving up when the one chosen on 127.0.0.1 is taken on ::1.
constexpr int kBindAttempts = 16;

const QByteArray kSuccessPage =
    "<html><body><h2>Authentication successful</h2><p>You can close this tab and return to Mirelune.</p>"
    "<script>window.close();</script></body></html>";

QByteArray failurePage(const QString &reason)
{
    return "<html><body><h2>Authentication failed</h2><p>" + reason.toHtmlEscaped().toUtf8() + "</p></body></html>";
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Error";
    }
}

std::optional<QString> queryValue(const QUrlQuery &query, const QString &key)
{
    if (!query.hasQueryItem(key))
        return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

OidcLoopbackServer::OidcLoopbackServer(std::shared_ptr<Clock> clock, QString expectedState, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_expectedState(std::move(expectedState)),
      m_server(new QTcpServer(this)), m_serverV6(new QTcpServer(this))
{
    for (QTcpServer *server : {m_server, m_serverV6})
        connect(server, &QTcpServer::newConnection, this, [this, server]() { onNewConnection(server); });
}

OidcLoopbackServer::~OidcLoopbackServer()
{
    close();
}

void OidcLoopbackServer::listen()
{
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), 0))
            throw AppError(QStringLiteral("Could not start the sign-in listener: ") + m_server->errorString());
        if (m_serverV6->listen(QHostAddress(QHostAddress::LocalHostIPv6), m_server->serverPort()))
            return;
        if (m_serverV6->serverError() != QAbstractSocket::AddressInUseError) {
            // No IPv6 loopback here, so "localhost" cannot lead anywhere but 127.0.0.1.
            qCInfo(lcAuth).noquote() << QStringLiteral("Sign-in listener on 127.0.0.1 only: ") +
                                            m_serverV6->errorString();
            return;
        }
        // Another program has this port on ::1, and a browser that tries ::1 first would reach it: pick another.
        m_server->close();
    }
    throw AppError(QStringLiteral("Could not start the sign-in listener: no port free on both loopback addresses"));
}

quint16 OidcLoopbackServer::port() const
{
    return m_server->serverPort();
}

bool OidcLoopbackServer::isListening() const
{
    return m_server->isListening();
}

QCoro::Task<std::optional<OidcLoopbackServer::Redirect>>
OidcLoopbackServer::waitForRedirect(std::chrono::milliseconds idleLimit)
{
    m_idleLimit = idleLimit;
    m_waiting = true;
    restartIdleTimer();
    if (!m_done) {
        auto finishing = qCoro(this, &OidcLoopbackServer::finished);
        co_await std::move(finishing);
    }
    // A copy: co_return of a member would move out of it.
    std::optional<Redirect> result = m_result;
    co_return result;
}

void OidcLoopbackServer::close()
{
    m_idleTimer.cancel();
    m_server->close();
    m_serverV6->close();
    for (const QPointer<QTcpSocket> &socket : m_sockets) {
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
    m_sockets.clear();
}

void OidcLoopbackServer::abandon()
{
    if (m_done)
        return;
    m_done = true;
    m_result.reset();
    close();
    QMetaObject::invokeMethod(
        this, [this]() { Q_EMIT finished(); }, Qt::QueuedConnection);
}

void OidcLoopbackServer::restartIdleTimer()
{
    if (!m_waiting || m_done)
        return;
    m_idleTimer = m_clock->singleShot(m_idleLimit, [this]() { finish(std::nullopt); });
}

void OidcLoopbackServer::onNewConnection(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        if (m_done || !socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_sockets.emplace_back(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void OidcLoopbackServer::onReadyRead(QTcpSocket *socket)
{
    if (m_done || socket->property("answered").toBool())
        return;
    // Only the request line and headers matter; the redirect is a GET without a body.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() > kMaxRequestBytes) {
            reply(socket, 400, "text/plain; charset=utf-8", "bad request");
            socket->setProperty("answered", true);
        } else {
            socket->setProperty("buffer", buffer);
        }
        return;
    }
    socket->setProperty("answered", true);
    socket->setProperty("buffer", QVariant());
    const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/")) {
        reply(socket, 400, "text/plain; charset=utf-8", "bad request");
        return;
    }
    handleRequest(socket, parts.at(1));
}

void OidcLoopbackServer::handleRequest(QTcpSocket *socket, const QByteArray &target)
{
    // Any request shows that the browser is still busy with the sign-in.
    restartIdleTimer();
    const QUrl url(QString::fromLatin1(target), QUrl::StrictMode);
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    Redirect redirect;
    redirect.code = queryValue(query, QStringLiteral("code"));
    redirect.error = queryValue(query, QStringLiteral("error"));
    redirect.state = queryValue(query, QStringLiteral("state"));

    if (redirect.code) {
        // Checked before answering, so that the browser never shows success for a sign-in that is then refused.
        const bool stateMatches = redirect.state == m_expectedState;
        reply(socket, 200, "text/html", stateMatches ? kSuccessPage : failurePage(QStringLiteral("state mismatch")));
    } else if (redirect.error) {
        reply(socket, 200, "text/html", failurePage(*redirect.error));
    } else {
        reply(socket, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    // This connection only flushes its answer now; it no longer counts as an open connection of the attempt.
    std::erase_if(m_sockets, [socket](const QPointer<QTcpSocket> &s) { return s == socket; });
    socket->setParent(nullptr);
    QTimer::singleShot(kFlushGraceMs, socket, [socket]() { socket->abort(); });
    finish(std::move(redirect));
}

void OidcLoopbackServer::reply(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

void OidcLoopbackServer::finish(std::optional<Redirect> result)
{
    if (m_done)
        return;
    m_done = true;
    m_result = std::move(result);
    if (!m_result)
        qCInfo(lcAuth) << "Sign-in listener: no redirect received in time";
    close();
    Q_EMIT finished();
}

} // namespace mirelune
