/*
 * Serves scripted HTTP replies on loopback sockets and records the requests it parses. Arriving
 * bytes go into the buffer of their Connection; process takes whole requests off its front,
 * records them, picks a reply through replyFor, and either writes it with respond or parks it. A
 * parked reply sets the connection's busy flag, which stops further parsing, so replies on one
 * connection keep the order of its requests. deliverLater finishes a delayed or held reply and
 * resumes the buffer. Entries in m_connections are freed when their socket disconnects, so code
 * that runs later starts from the socket and looks the entry up.
 */
#include "support/scriptedhttppeer.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace mirelune {

namespace {

// Compared with the buffer only while no blank line has been found, so it bounds an unfinished
// header block and not the body.
constexpr qsizetype kMaxHeaderBytes = 1 << 20;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // A status outside the table still gets a phrase, which keeps the status line in its usual
        // three parts.
        return "Status";
    }
}

bool hasHeader(const RawHeaders &headers, QByteArrayView name)
{
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString decodeComponent(QByteArray part)
{
    // The plus signs go first, so that an encoded plus survives: "a+b%2Bc" becomes "a b+c". In the
    // other order both would end up as spaces.
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// Outcome of looking for a whole request at the start of a buffer.
enum class Parse { incomplete, complete, malformed };

// Decodes a chunked body starting at `from`; on success `end` is the offset after the last CRLF.
Parse parseChunked(const QByteArray &buffer, qsizetype from, QByteArray &body, qsizetype &end)
{
    // Decoding starts over on each call, as the caller parses the whole buffer again when more
    // bytes arrive. With "4;x=1\r\nWiki\r\n0\r\n\r\n" from offset 0, the data starts at 7, the
    // next size line at 13, and `end` becomes 18.
    qsizetype pos = from;
    body.clear();
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return Parse::incomplete;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // A chunk extension after the semicolon is ignored.
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
            sizeText.truncate(semi);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        // An empty size line also lands here, because converting it fails.
        if (!ok || size < 0)
            return Parse::malformed;
        pos = lineEnd + 2;
        if (size == 0) {
            // Optional trailers, then an empty line.
            for (;;) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return Parse::incomplete;
                const bool blank = trailerEnd == pos;
                pos = trailerEnd + 2;
                if (blank) {
                    end = pos;
                    return Parse::complete;
                }
            }
        }
        // The extra 2 is the CRLF that follows the chunk data; the chunk is taken only once that
        // has arrived too.
        if (buffer.size() < pos + size + 2)
            return Parse::incomplete;
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
}

// Tries to read one request from the front of the buffer without changing the buffer. `out` is
// filled along the way, so its content counts only when the result is complete, and `consumed` is
// set only then.
Parse parseRequest(const QByteArray &buffer, RecordedRequest &out, qsizetype &consumed, bool &wantsClose)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return buffer.size() > kMaxHeaderBytes ? Parse::malformed : Parse::incomplete;
    // Splitting at the line feed leaves a carriage return at the end of each line, which trimmed()
    // removes below.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3)
        return Parse::malformed;
    out.method = requestLine[0];
    out.target = requestLine[1];
    const QByteArray version = requestLine[2];
    const qsizetype q = out.target.indexOf('?');
    // Tells "/a?" from "/a": both have an empty rawQuery, but only the first has a query.
    out.hasQuery = q >= 0;
    // Latin-1 maps each byte to one character, so nothing is lost and decodedPath can get the same
    // bytes back.
    out.path = QString::fromLatin1(q >= 0 ? out.target.left(q) : out.target);
    out.rawQuery = q >= 0 ? out.target.mid(q + 1) : QByteArray();
    out.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon as well as one with an empty name.
        if (colon <= 0)
            return Parse::malformed;
        out.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const QByteArray connection = out.header("connection").value_or(QByteArray()).toLower();
    // HTTP/1.0 closes unless the client asks for keep-alive; other versions stay open unless it
    // asks for close.
    wantsClose = connection == "close" || (version == "HTTP/1.0" && connection != "keep-alive");

    const qsizetype bodyStart = headerEnd + 4;
    // Chunked coding is looked at first, so a Content-Length sent along with it is ignored.
    if (out.header("transfer-encoding").value_or(QByteArray()).toLower().contains("chunked"))
        return parseChunked(buffer, bodyStart, out.body, consumed);
    // Without a Content-Length the body is empty, so a plain GET is complete at its blank line.
    qlonglong length = 0;
    if (const auto cl = out.header("content-length")) {
        bool ok = false;
        length = cl->toLongLong(&ok);
        if (!ok || length < 0)
            return Parse::malformed;
    }
    if (buffer.size() < bodyStart + length)
        return Parse::incomplete;
    out.body = buffer.mid(bodyStart, length);
    consumed = bodyStart + length;
    return Parse::complete;
}

} // namespace

// ---- ScriptedReply ----

ScriptedReply ScriptedReply::json(int status, QByteArray body)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}

ScriptedReply ScriptedReply::text(int status, QByteArray body)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}

// With no headers and no body, respond still adds "Content-Length: 0", so the client can see the
// end of the reply on a connection that stays open.
ScriptedReply ScriptedReply::empty(int status)
{
    ScriptedReply r;
    r.status = status;
    return r;
}

ScriptedReply ScriptedReply::hanging()
{
    ScriptedReply r;
    r.hang = true;
    return r;
}

ScriptedReply ScriptedReply::closing()
{
    ScriptedReply r;
    r.closeWithoutReply = true;
    return r;
}

// Works on a copy, so one base reply can be varied and the calls chained. The header is appended:
// a name that is already there goes out twice and is not replaced.
ScriptedReply ScriptedReply::withHeader(QByteArray name, QByteArray value) const
{
    ScriptedReply r = *this;
    r.headers.append({std::move(name), std::move(value)});
    return r;
}

ScriptedReply ScriptedReply::withDelay(std::chrono::milliseconds wait) const
{
    ScriptedReply r = *this;
    r.delay = wait;
    return r;
}

ScriptedReply ScriptedReply::heldBack() const
{
    ScriptedReply r = *this;
    r.held = true;
    return r;
}

// ---- RecordedRequest ----

std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return std::nullopt;
}

// Decodes the path as a whole, so "%2F" turns into "/" and can no longer be told from a separator.
// Compare with `path` where that matters.
QString RecordedRequest::decodedPath() const
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(path.toLatin1()));
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value. "a=1&b&c=x=y" gives (a,
// 1), (b, empty) and (c, "x=y"), since only the first "=" separates.
QList<std::pair<QString, QString>> RecordedRequest::queryItems() const
{
    QList<std::pair<QString, QString>> items;
    if (rawQuery.isEmpty())
        return items;
    for (const QByteArray &part : rawQuery.split('&')) {
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            items.append({decodeComponent(part), QString()});
        else
            items.append({decodeComponent(part.left(eq)), decodeComponent(part.mid(eq + 1))});
    }
    return items;
}

// The first pair of that name wins; a repeated key needs queryItems.
std::optional<QString> RecordedRequest::queryValue(const QString &name) const
{
    for (const auto &[key, value] : queryItems()) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// ---- ScriptedHttpPeer ----

struct ScriptedHttpPeer::Connection {
    QTcpSocket *socket = nullptr;
    // Bytes received but not yet consumed: part of a request, or further requests waiting behind a
    // pending reply.
    QByteArray buffer;
    int serial = 0;
    // A reply is pending (delayed or hanging); further requests wait for it.
    bool busy = false;
};

ScriptedHttpPeer::ScriptedHttpPeer(QObject *parent) : ScriptedHttpPeer(QStringLiteral("127.0.0.1"), parent) {}

ScriptedHttpPeer::ScriptedHttpPeer(const QString &address, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_address(address)
{
    m_fallback = ScriptedReply::text(404, "no scripted reply");
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedHttpPeer::onNewConnection);
    // Tests talk to loopback only; any other address leaves the peer not listening.
    const QHostAddress host(address);
    // Port 0 lets the system pick a free port, which port() then reports. An address that doesn't
    // parse is not loopback either, so it doesn't listen.
    if (host.isLoopback())
        m_server->listen(host, 0);
}

ScriptedHttpPeer::~ScriptedHttpPeer()
{
    // Closing here, while m_connections still exists, matters because the disconnected handlers
    // take their entries out of it. Entries that remain are deleted below.
    close();
    qDeleteAll(m_connections);
    m_connections.clear();
}

bool ScriptedHttpPeer::isListening() const
{
    return m_server->isListening();
}

quint16 ScriptedHttpPeer::port() const
{
    return m_server->serverPort();
}

QString ScriptedHttpPeer::baseUrl() const
{
    return QStringLiteral("http://%1:%2").arg(m_address).arg(port());
}

QUrl ScriptedHttpPeer::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

void ScriptedHttpPeer::enqueue(ScriptedReply reply)
{
    m_queue.append(std::move(reply));
}

// The handler owns a copy of the reply and returns it for each matching request, unlike a queued
// reply, which is used up.
void ScriptedHttpPeer::route(const QByteArray &method, const QString &path, ScriptedReply reply)
{
    route(method, path, [reply](const RecordedRequest &) { return reply; });
}

// A second registration for the same method and path replaces the handler but keeps its place in
// the list. Place matters because replyFor takes the first match: an earlier "*" route hides a
// later "GET" route on the same path.
void ScriptedHttpPeer::route(const QByteArray &method, const QString &path, Handler handler)
{
    for (auto &entry : m_routes) {
        if (entry.first.first == method && entry.first.second == path) {
            entry.second = std::move(handler);
            return;
        }
    }
    m_routes.append({{method, path}, std::move(handler)});
}

void ScriptedHttpPeer::setFallback(ScriptedReply reply)
{
    m_fallback = std::move(reply);
}

// `count` is a total since the last clearRequests, not a number of further requests, so requests
// that came in before the call count too.
bool ScriptedHttpPeer::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    if (requestCount() >= count)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Using the loop as context ends this connection when the loop goes out of scope; the lambda
    // refers to it and must not outlive it.
    connect(this, &ScriptedHttpPeer::requestReceived, &loop, [this, count, &loop]() {
        if (requestCount() >= count)
            loop.quit();
    });
    timer.start(timeout);
    loop.exec();
    return requestCount() >= count;
}

int ScriptedHttpPeer::openConnections() const
{
    return static_cast<int>(m_connections.size());
}

void ScriptedHttpPeer::dropConnections()
{
    // Iterates over a copy of the keys, because abort() can emit disconnected at once and the
    // handler removes the entry from m_connections.
    const auto sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets)
        socket->abort();
}

void ScriptedHttpPeer::close()
{
    m_server->close();
    dropConnections();
}

void ScriptedHttpPeer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new Connection{socket, {}, ++m_connectionSerial, false};
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection]() {
            const QByteArray bytes = connection->socket->readAll();
            connection->buffer += bytes;
            process(connection);
            // Raised after process, so a test that sees the new number also finds the requests
            // recorded. The size comes from the local copy because process may have led to the
            // connection being freed.
            m_bytesReceived += bytes.size();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            if (Connection *c = m_connections.take(socket))
                delete c;
            // Deletion is deferred because this runs inside a signal of the socket itself.
            socket->deleteLater();
        });
    }
}

ScriptedReply ScriptedHttpPeer::replyFor(const RecordedRequest &request)
{
    for (const auto &entry : m_routes) {
        const auto &[method, path] = entry.first;
        // The path is compared undecoded, so a route for "/a b" has to be registered as "/a%20b".
        // A routed request leaves the queue untouched.
        if ((method == "*" || method == request.method) && path == request.path)
            return entry.second(request);
    }
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    return m_fallback;
}

// Handles requests one after another, since a client may send several without waiting. It ends
// when the buffer holds no whole request, when a reply has to wait, or when the connection is
// closing.
void ScriptedHttpPeer::process(Connection *connection)
{
    while (!connection->busy) {
        RecordedRequest request;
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
        // Recorded before the reply is chosen and the signal sent, so a route handler finds its
        // own request in requests() and waitForRequests sees the new count.
        m_requests.append(request);
        const ScriptedReply reply = replyFor(request);
        Q_EMIT requestReceived();
        // The signal may have run code that dropped this connection.
        if (!m_connections.contains(connection->socket) || m_connections.value(connection->socket) != connection)
            return;

        if (reply.hang) {
            // Nothing clears the flag for a hanging reply, so later requests on this connection
            // stay unparsed in the buffer.
            connection->busy = true;
            return;
        }
        const bool closeAfter = wantsClose || reply.closeAfterReply;
        // Tested before the delay: a reply with both settings waits for its release only, and the
        // delay is ignored.
        if (reply.held) {
            connection->busy = true;
            m_held.append(Held{connection->socket, reply, closeAfter});
            return;
        }
        if (reply.delay.count() > 0) {
            connection->busy = true;
            // The timer keeps a guarded socket pointer, not the Connection, because the client may
            // disconnect and free both before it fires.
            QPointer<QTcpSocket> socket = connection->socket;
            QTimer::singleShot(reply.delay, this, [this, socket, reply, closeAfter]() {
                if (socket)
                    deliverLater(socket.data(), reply, closeAfter);
            });
            return;
        }
        respond(connection, reply, closeAfter);
        if (closeAfter || reply.closeWithoutReply)
            return;
    }
}

bool ScriptedHttpPeer::deliverLater(QTcpSocket *socket, const ScriptedReply &reply, bool closeAfter)
{
    // The socket object can outlive its entry until its deferred deletion runs, so a missing entry
    // means the connection has gone.
    Connection *c = m_connections.value(socket);
    if (!c)
        return false;
    // Cleared before respond, which sets it again when it closes the connection; left set, process
    // would not take up the waiting requests.
    c->busy = false;
    respond(c, reply, closeAfter);
    if (m_connections.value(socket) == c && !closeAfter && !reply.closeWithoutReply)
        process(c);
    return true;
}

// `index` must lie between 0 and heldReplies() - 1. Taking an entry moves later ones down, so
// releasing 0 twice sends the first two replies in order, while releasing 1 and then 0 swaps them.
// The entry is used up even when the result is false.
bool ScriptedHttpPeer::releaseHeld(int index)
{
    const Held held = m_held.takeAt(index);
    return held.socket && deliverLater(held.socket.data(), held.reply, held.closeAfter);
}

// The connection stays busy, so requests waiting behind the dropped reply are not answered either.
void ScriptedHttpPeer::dropHeld(int index)
{
    const Held held = m_held.takeAt(index);
    if (held.socket)
        held.socket->disconnectFromHost();
}

void ScriptedHttpPeer::respond(Connection *connection, const ScriptedReply &reply, bool closeAfter)
{
    QTcpSocket *socket = connection->socket;
    if (reply.closeWithoutReply) {
        // Set before disconnecting, which may emit disconnected at once and free the connection.
        connection->busy = true;
        socket->disconnectFromHost();
        return;
    }
    if (!reply.raw.isEmpty()) {
        socket->write(reply.raw);
    } else {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto &[name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        // A length or transfer coding set by the script is left alone, so a test can announce a
        // wrong length. A chunked body must already be encoded, as nothing is encoded here.
        if (!hasHeader(reply.headers, "content-length") && !hasHeader(reply.headers, "transfer-encoding"))
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (closeAfter)
            out += "Connection: close\r\n";
        out += "\r\n";
        out += reply.body;
        socket->write(out);
    }
    if (closeAfter) {
        connection->busy = true;
        // Unlike abort(), this lets bytes already written go out first, so the reply isn't cut
        // short.
        socket->disconnectFromHost();
    }
}

} // namespace mirelune
