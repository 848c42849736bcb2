/*
 * Serves scripted HTTP answers over TCP. Bytes collect in a buffer per connection, are parsed into
 * requests and handed to the handler, whose SimResponse decides whether the answer goes out whole,
 * late, cut short, padded or not at all. A connection works on one request at a time: a pending
 * answer or unfinished filler holds back the requests queued behind it. Delays run on the injected
 * Clock, while filler is paced by the socket's bytesWritten signal.
 */
#include "support/simspeakerhttp.h"

#include "core/clock.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace mirelune {

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 8 * 1024 * 1024;
constexpr qint64 kFillerChunk = 64 * 1024;

// Used when the response brings no reason of its own; a status not listed here still gets a
// non-empty phrase.
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 412:
        return "Precondition Failed";
    case 415:
        return "Unsupported Media Type";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// incomplete leaves the buffer as it is until more bytes arrive; malformed is answered with 400
// and ends the connection.
enum class Parse { incomplete, complete, malformed };

// Starts from the top of the buffer on each attempt, so `out` must be a fresh request: headers are
// appended even when the result is incomplete. `consumed` is set only on complete.
Parse parseRequest(const QByteArray &buffer, SimRequest &out, qsizetype &consumed, bool &wantsClose)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return buffer.size() > kMaxHead ? Parse::malformed : Parse::incomplete;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // The split is on single spaces, so a target containing a space gives four parts and is
    // refused.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return Parse::malformed;
    out.method = requestLine[0];
    out.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Covers both a missing colon (-1) and an empty name (0).
        if (colon <= 0)
            return Parse::malformed;
        // Only the first colon separates, so "Host: speaker:1400" keeps "speaker:1400" as its
        // value.
        out.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const QByteArray connection = out.header("connection").value_or(QByteArray()).toLower();
    // HTTP/1.0 closes unless asked to keep alive; HTTP/1.1 stays open unless asked to close.
    wantsClose = connection == "close" || (requestLine[2] == "HTTP/1.0" && connection != "keep-alive");
    // Control points send bodies with a length; chunked requests are not needed here.
    if (out.header("transfer-encoding"))
        return Parse::malformed;
    qlonglong length = 0;
    if (const auto cl = out.header("content-length")) {
        bool ok = false;
        length = cl->toLongLong(&ok);
        if (!ok || length < 0 || length > kMaxBody)
            return Parse::malformed;
    }
    // With the blank line found at 100 and a length of 20, 124 bytes are needed: the body starts
    // at 104, and anything from 124 on belongs to the next request.
    if (buffer.size() < headEnd + 4 + length)
        return Parse::incomplete;
    out.body = buffer.mid(headEnd + 4, length);
    consumed = headEnd + 4 + length;
    return Parse::complete;
}

} // namespace

QString simXmlEscape(const QString &text)
{
    QString out = text;
    // The ampersand must go first, or the ones introduced by the other replacements would be
    // escaped again. Apostrophes are left alone, so attribute values need double quotes.
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

// Names match without regard to case, and the first of several equal headers wins.
std::optional<QByteArray> SimRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

SimResponse SimResponse::text(int status, QByteArray body, SimHeaders headers)
{
    SimResponse r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// Owned by m_connections under its socket, and deleted when the socket disconnects or the server
// is destroyed.
struct SimHttpServer::Connection {
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    int serial = 0;
    // An answer is pending (delayed or hanging); later requests wait for it.
    bool busy = false;
    TimerHandle delayed;
    // Filler bytes not yet handed to the socket; while this is above zero, process() takes no
    // further request.
    qint64 fillerLeft = 0;
    bool closeAfterFiller = false;
};

SimHttpServer::SimHttpServer(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &SimHttpServer::onNewConnection);
}

SimHttpServer::~SimHttpServer()
{
    close();
    for (Connection *c : std::as_const(m_connections)) {
        // The slots hold the raw Connection pointer, so they are cut off before it is deleted.
        c->socket->disconnect(this);
        c->socket->deleteLater();
        delete c;
    }
    m_connections.clear();
}

bool SimHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

bool SimHttpServer::isListening() const
{
    return m_server->isListening();
}

void SimHttpServer::close()
{
    // This only stops new connections; accepted sockets stay open until they are aborted below.
    m_server->close();
    // A copy of the keys, because abort() emits disconnected, whose slot removes the entry from
    // the map.
    const auto sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets)
        socket->abort();
}

void SimHttpServer::onNewConnection()
{
    // One newConnection signal can stand for several waiting sockets, so take them until none is
    // left.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new Connection;
        connection->socket = socket;
        connection->serial = ++m_connectionSerial;
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection]() {
            connection->buffer += connection->socket->readAll();
            process(connection);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, connection]() { writeFiller(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            if (Connection *c = m_connections.take(socket))
                delete c;
            // The socket is the sender of the signal being handled, so it can't be deleted
            // directly here.
            socket->deleteLater();
        });
    }
}

void SimHttpServer::process(Connection *connection)
{
    while (!connection->busy && connection->fillerLeft == 0) {
        SimRequest request;
        qsizetype consumed = 0;
        bool wantsClose = false;
        const Parse result = parseRequest(connection->buffer, request, consumed, wantsClose);
        if (result == Parse::incomplete)
            return;
        if (result == Parse::malformed) {
            connection->socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            connection->socket->disconnectFromHost();
            return;
        }
        connection->buffer.remove(0, consumed);
        request.connection = connection->serial;
        // Recorded before the handler runs, so requests that are never answered are listed too.
        m_requests.append(request);
        const SimResponse response = m_handler ? m_handler(request) : SimResponse::text(404, "not found");
        Q_EMIT requestReceived();
        if (m_connections.value(connection->socket) != connection)
            return;
        // busy is never reset on this path: the connection stays open without an answer, and later
        // bytes just pile up in the buffer.
        if (response.hang) {
            connection->busy = true;
            return;
        }
        if (response.delay.count() > 0) {
            connection->busy = true;
            QTcpSocket *socket = connection->socket;
            // Captures the socket as a lookup key rather than the Connection, which may be deleted
            // if the peer leaves before the delay is over.
            connection->delayed = m_clock->singleShot(response.delay, [this, socket, response, wantsClose]() {
                Connection *c = m_connections.value(socket);
                if (!c)
                    return;
                c->busy = false;
                respond(c, response, wantsClose || response.closeAfter);
                // respond() may close the socket at once and so delete `c`; look it up again
                // before serving requests that arrived during the delay.
                if (m_connections.value(socket) == c)
                    process(c);
            });
            return;
        }
        respond(connection, response, wantsClose || response.closeAfter);
    }
}

void SimHttpServer::respond(Connection *connection, const SimResponse &response, bool closeAfter)
{
    QTcpSocket *socket = connection->socket;
    if (response.closeWithoutReply) {
        socket->disconnectFromHost();
        return;
    }
    // Raw bytes replace the whole answer, status line included; disconnectFromHost() still sends
    // what is queued before closing.
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        socket->disconnectFromHost();
        return;
    }
    const bool unannouncedFiller = response.fillerBytes > 0 && !response.announceFiller;
    // The announced length replaces the real one. With a body of 100 bytes and 500 announced, the
    // client waits for 400 more and meets the close instead.
    const bool truncated = response.announcedLength >= 0;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      (response.reason.isEmpty() ? reasonFor(response.status) : response.reason) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (truncated)
        head += "Content-Length: " + QByteArray::number(response.announcedLength) + "\r\n";
    else if (!unannouncedFiller)
        head += "Content-Length: " + QByteArray::number(response.body.size() + response.fillerBytes) + "\r\n";
    // Without a correct length, the close is what ends the body for the client.
    const bool closing = closeAfter || truncated || unannouncedFiller;
    if (closing)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head + response.body);
    // The close has to wait for writeFiller(), since nothing more could be written after
    // disconnectFromHost().
    if (response.fillerBytes > 0) {
        connection->fillerLeft = response.fillerBytes;
        connection->closeAfterFiller = closing;
        writeFiller(connection);
        return;
    }
    if (closing)
        socket->disconnectFromHost();
}

void SimHttpServer::writeFiller(Connection *connection)
{
    // bytesWritten also fires for ordinary answers; without this return each would run the
    // completion step below again.
    if (connection->fillerLeft == 0)
        return;
    // 65536 / 3 rounds down to 21845 repeats, so a chunk is 65535 bytes and ends on a whole tag.
    static const QByteArray chunk = QByteArray("<x>").repeated(kFillerChunk / 3);
    // Stops topping up once 262144 bytes are queued, which bounds memory for huge fillers; the
    // next bytesWritten resumes.
    while (connection->fillerLeft > 0 && connection->socket->bytesToWrite() < 4 * kFillerChunk) {
        // The last piece may be cut inside a tag: 100000 bytes go out as 65535 and then 34465,
        // ending in a lone "<".
        const qint64 n = std::min<qint64>(connection->fillerLeft, chunk.size());
        connection->socket->write(chunk.constData(), n);
        connection->fillerLeft -= n;
    }
    // Requests that arrived during the filler are already in the buffer and may bring no further
    // readyRead, so process() is called from here.
    if (connection->fillerLeft == 0) {
        if (connection->closeAfterFiller)
            connection->socket->disconnectFromHost();
        else
            process(connection);
    }
}

} // namespace mirelune
