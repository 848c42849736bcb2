#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for contract tests of API clients. It records every request
// and answers from a script.
//
//   ScriptedHttpPeer peer;                                           // listens on a free loopback port
//   peer.enqueue(ScriptedReply::json(200, R"([{"id":"a"}])"));        // next request gets this
//   peer.route("GET", "/api/config", ScriptedReply::json(200, "{}")); // every GET /api/config gets this
//   peer.route("POST", "/api/x", [](const RecordedRequest &r) { return ScriptedReply::json(201, r.body); });
//   auto api = MyApi(peer.baseUrl(), ...);                           // "http://127.0.0.1:<port>"
//   ... run the call (awaitTask from "support/awaittask.h") ...
//   QVERIFY(peer.waitForRequests(1));
//   const RecordedRequest &r = peer.requests().at(0);
//   QCOMPARE(r.method, "GET"); QCOMPARE(r.path, "/api/radio/stations"); QCOMPARE(r.rawQuery, "limit=100");
//   QCOMPARE(r.header("authorization"), "Bearer t");                  // names are case-insensitive
//
// A reply comes from the first match of: a route for the method ("*" for any) and raw path, the queue,
// the fallback (404 "no scripted reply" unless setFallback changes it). A reply may wait (`delay`), never
// answer (`hang`), close the connection without answering (`closeWithoutReply`) or send raw bytes (`raw`).
// A reply marked `held` waits until the test releases it (releaseHeld) or drops its connection (dropHeld), in
// any order, so that answers can arrive late, out of order or never.
// Connections are kept alive between requests; request bodies may use Content-Length or chunked coding.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace mirelune {

using RawHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct ScriptedReply {
    int status = 200;
    RawHeaders headers;
    QByteArray body;
    // Wait this long before answering.
    std::chrono::milliseconds delay{0};
    // Never answer; the connection stays open until the client gives up.
    bool hang = false;
    // Close the connection instead of answering.
    bool closeWithoutReply = false;
    // Answer with "Connection: close" and close afterwards.
    bool closeAfterReply = false;
    // Sent verbatim instead of a formatted reply (status, headers and body are then ignored).
    QByteArray raw;
    // Kept back until releaseHeld() sends it or dropHeld() closes its connection.
    bool held = false;

    static ScriptedReply json(int status, QByteArray body);
    static ScriptedReply text(int status, QByteArray body);
    static ScriptedReply empty(int status);
    static ScriptedReply hanging();
    static ScriptedReply closing();

    ScriptedReply withHeader(QByteArray name, QByteArray value) const;
    ScriptedReply withDelay(std::chrono::milliseconds wait) const;
    ScriptedReply heldBack() const;
};

struct RecordedRequest {
    QByteArray method;
    // The request target as received: raw path and query.
    QByteArray target;
    // The raw (still percent-encoded) path, without the query.
    QString path;
    // The raw query as received, without "?"; empty when there was none.
    QByteArray rawQuery;
    bool hasQuery = false;
    // Headers in received order, names as sent.
    RawHeaders headers;
    QByteArray body;
    // Serial number of the TCP connection the request came on (1 for the first).
    int connection = 0;

    // Value of the first header of that name, compared case-insensitively.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The path percent-decoded.
    QString decodedPath() const;
    // Query pairs in received order, percent-decoded ("+" read as a space, as form decoding does).
    QList<std::pair<QString, QString>> queryItems() const;
    std::optional<QString> queryValue(const QString &name) const;
};

class ScriptedHttpPeer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScriptedHttpPeer)
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest &)>;

    explicit ScriptedHttpPeer(QObject *parent = nullptr);
    // On another loopback address, such as "127.0.0.2", standing for a second host.
    explicit ScriptedHttpPeer(const QString &address, QObject *parent = nullptr);
    ~ScriptedHttpPeer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" (or the address given), no trailing slash.
    QString baseUrl() const;
    QUrl url(const QString &pathAndQuery) const;

    void enqueue(ScriptedReply reply);
    void route(const QByteArray &method, const QString &path, ScriptedReply reply);
    void route(const QByteArray &method, const QString &path, Handler handler);
    void setFallback(ScriptedReply reply);

    const QList<RecordedRequest> &requests() const { return m_requests; }
    int requestCount() const { return static_cast<int>(m_requests.size()); }
    void clearRequests() { m_requests.clear(); }
    // Runs the event loop until `count` requests have arrived in total; false on timeout.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // TCP connections accepted so far.
    int connectionCount() const { return m_connectionSerial; }
    // Bytes read from all connections so far; whatever they completed has been recorded (and answered) by then.
    qint64 bytesReceived() const { return m_bytesReceived; }
    // Connections open now.
    int openConnections() const;

    // Replies kept back (`held`), in the order their requests arrived.
    int heldReplies() const { return static_cast<int>(m_held.size()); }
    // Sends the held reply at `index` now; false when its connection has gone meanwhile.
    bool releaseHeld(int index = 0);
    // Closes the connection of the held reply at `index` without answering: the reply is lost.
    void dropHeld(int index = 0);

    // Closes every open connection, hanging ones included.
    void dropConnections();
    // Stops listening and drops every connection.
    void close();

Q_SIGNALS:
    void requestReceived();

private:
    struct Connection;
    void onNewConnection();
    void process(Connection *connection);
    void respond(Connection *connection, const ScriptedReply &reply, bool closeAfter);
    // Answers a reply that waited (delayed or held) and goes on with the requests queued behind it.
    bool deliverLater(QTcpSocket *socket, const ScriptedReply &reply, bool closeAfter);
    ScriptedReply replyFor(const RecordedRequest &request);

    struct Held {
        QPointer<QTcpSocket> socket;
        ScriptedReply reply;
        bool closeAfter = false;
    };

    QTcpServer *m_server;
    QString m_address;
    QHash<QTcpSocket *, Connection *> m_connections;
    QList<ScriptedReply> m_queue;
    QList<std::pair<std::pair<QByteArray, QString>, Handler>> m_routes;
    ScriptedReply m_fallback;
    QList<RecordedRequest> m_requests;
    QList<Held> m_held;
    int m_connectionSerial = 0;
    qint64 m_bytesReceived = 0;
};

} // namespace mirelune
