#pragma once

// The HTTP side of a simulated speaker: a small HTTP/1.1 server on one address and port that records every request
// and answers through a handler. Answers may wait on the speaker's clock, never come, break off, or be written as
// the peer reads them (for bodies too large to hold).

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace mirelune {

class Clock;

using SimHeaders = QList<std::pair<QByteArray, QByteArray>>;

// "&", "<", ">" and the double quote as references, for text and attribute values the simulation writes.
QString simXmlEscape(const QString &text);

struct SimRequest {
    QByteArray method;
    QByteArray target;
    SimHeaders headers;
    QByteArray body;
    // Serial number of the connection the request came on (1 for the first).
    int connection = 0;

    // The first header of that name, compared case-insensitively.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct SimResponse {
    int status = 200;
    QByteArray reason;
    SimHeaders headers;
    QByteArray body;
    // Answer this long after the request, on the speaker's clock.
    std::chrono::milliseconds delay{0};
    // Never answer; the connection stays open until the peer gives up.
    bool hang = false;
    // Close the connection instead of answering.
    bool closeWithoutReply = false;
    // Sent as it is instead of a formatted answer.
    QByteArray raw;
    // Claim this Content-Length instead of the body's and close after the body: a truncated answer.
    qint64 announcedLength = -1;
    // Append this many filler bytes ("<x>" repeated) to the body, written as the peer reads them. Without
    // `announceFiller` the answer has no Content-Length and ends when the connection closes.
    qint64 fillerBytes = 0;
    bool announceFiller = true;
    bool closeAfter = false;

    static SimResponse text(int status, QByteArray body, SimHeaders headers = {});
};

class SimHttpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimHttpServer)
public:
    using Handler = std::function<SimResponse(const SimRequest &)>;

    explicit SimHttpServer(std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~SimHttpServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    bool isListening() const;
    // Stops listening and drops every connection; later connections are refused.
    void close();
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<SimRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    int connectionCount() const { return m_connectionSerial; }

Q_SIGNALS:
    void requestReceived();

private:
    struct Connection;
    void onNewConnection();
    void process(Connection *connection);
    void respond(Connection *connection, const SimResponse &response, bool closeAfter);
    void writeFiller(Connection *connection);

    std::shared_ptr<Clock> m_clock;
    QTcpServer *m_server;
    Handler m_handler;
    QHash<QTcpSocket *, Connection *> m_connections;
    QList<SimRequest> m_requests;
    int m_connectionSerial = 0;
};

} // namespace mirelune
