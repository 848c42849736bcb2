#pragma once

#include "core/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace mirelune {

// The short-lived HTTP server that receives the identity provider's redirect on the loopback addresses. It
// accepts loopback peers only, answers every request at once (404 for anything that is not the redirect) and
// stops listening as soon as the redirect arrived or the wait ran out.
class OidcLoopbackServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OidcLoopbackServer)
public:
    // What the redirect carried; any of the values may be absent.
    struct Redirect {
        std::optional<QString> code;
        std::optional<QString> error;
        std::optional<QString> state;
    };

    // `expectedState` is the state value of the authorisation request; a redirect carrying another one is
    // answered with the failure page.
    OidcLoopbackServer(std::shared_ptr<Clock> clock, QString expectedState, QObject *parent = nullptr);
    ~OidcLoopbackServer() override;

    // Starts listening on 127.0.0.1 and ::1 with one port the system chooses, so that "localhost" reaches it
    // whichever address the browser resolves it to. Without IPv6 loopback on the machine it listens on 127.0.0.1
    // alone. Throws AppError when that fails.
    void listen();
    quint16 port() const;
    bool isListening() const;

    // Serves requests until one carries a "code" or an "error", or until `idleLimit` passes without any request
    // (each request restarts it). None when the wait ran out. Call once.
    QCoro::Task<std::optional<Redirect>> waitForRedirect(std::chrono::milliseconds idleLimit);

    // Stops listening and drops every connection still open. Idempotent.
    void close();
    // Gives up the wait without a redirect: the listener closes now, and waitForRedirect yields none on the next
    // turn of the event loop (not inside the caller, which may be about to destroy this server).
    void abandon();

Q_SIGNALS:
    void finished();

private:
    void onNewConnection(QTcpServer *server);
    void onReadyRead(QTcpSocket *socket);
    void handleRequest(QTcpSocket *socket, const QByteArray &target);
    void finish(std::optional<Redirect> result);
    void restartIdleTimer();
    static void reply(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body);

    std::shared_ptr<Clock> m_clock;
    QString m_expectedState;
    QTcpServer *m_server = nullptr;
    QTcpServer *m_serverV6 = nullptr;
    std::vector<QPointer<QTcpSocket>> m_sockets;
    std::chrono::milliseconds m_idleLimit{0};
    TimerHandle m_idleTimer;
    bool m_waiting = false;
    bool m_done = false;
    std::optional<Redirect> m_result;
};

} // namespace mirelune
