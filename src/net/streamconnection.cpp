/*
 * Runs one streaming GET at a time over a plain or TLS socket, driven by the socket's signals.
 * open() leads to connectTo(), which resets the response state and connects; onConnected() writes
 * the request; onReadyRead() gathers the head, lets parseHead() choose the body framing or start
 * over at a redirect, and passes body bytes to deliverBody(). fail() and finish() end an exchange
 * with one signal. Slots may call open() or close() during a signal, so code that continues after
 * one first compares m_serial with a copy taken earlier.
 */
#include "net/streamconnection.h"

#include <QSslSocket>

#include <algorithm>

namespace mirelune {

namespace {

// Bounds one line of chunk framing, so a server that never sends a line feed cannot make
// m_chunkLine grow without end.
constexpr qsizetype kMaxChunkLine = 1024;

bool isStreamScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isRedirect(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

} // namespace

StreamConnection::StreamConnection(QObject *parent) : QObject(parent) {}

StreamConnection::~StreamConnection()
{
    dropSocket();
}

QByteArray StreamConnection::header(QByteArrayView name) const
{
    for (const Header &h : m_headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

void StreamConnection::open(const QUrl &url, const QList<Header> &requestHeaders)
{
    m_requestHeaders = requestHeaders;
    // The redirect count restarts here and not in connectTo(), which each redirect also runs
    // through; a reset there would defeat the limit.
    m_redirects = 0;
    connectTo(url);
}

void StreamConnection::close()
{
    dropSocket();
    m_phase = Phase::done;
}

void StreamConnection::dropSocket()
{
    // The serial moves even when there is no socket, which also cancels an address error still
    // queued by connectTo(). Disconnecting comes before abort(), which can emit disconnected at
    // once, and deletion is deferred because this may run inside one of the socket's own signals.
    ++m_serial;
    if (QSslSocket *socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void StreamConnection::connectTo(const QUrl &url)
{
    dropSocket();
    m_url = url;
    m_phase = Phase::head;
    m_head.clear();
    m_statusCode = 0;
    m_statusLine.clear();
    m_icy = false;
    m_headers.clear();
    m_framing = Framing::untilClose;
    m_remaining = 0;
    m_chunkStep = ChunkStep::size;
    m_chunkLine.clear();

    if (!url.isValid() || !isStreamScheme(url) || url.host().isEmpty()) {
        // Reported from the event loop, like every other outcome, so callers can connect after open().
        const quint64 serial = m_serial;
        const QString error = QStringLiteral("unsupported stream address: ") + url.toDisplayString();
        QMetaObject::invokeMethod(
            this,
            [this, serial, error]() {
                if (serial == m_serial && m_phase != Phase::done)
                    fail(error);
            },
            Qt::QueuedConnection);
        return;
    }
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    auto *socket = new QSslSocket(this);
    m_socket = socket;
    const quint64 serial = m_serial;
    // Wraps a handler so that it runs only while its socket is the current one. Handlers can
    // therefore use m_socket without a null check.
    auto guarded = [this, serial](void (StreamConnection::*handler)()) {
        return [this, serial, handler]() {
            if (serial == m_serial)
                (this->*handler)();
        };
    };
    // With TLS the request has to wait for the handshake, which is not yet done when connected
    // fires.
    connect(socket, tls ? &QSslSocket::encrypted : &QAbstractSocket::connected, this,
            guarded(&StreamConnection::onConnected));
    connect(socket, &QIODevice::readyRead, this, guarded(&StreamConnection::onReadyRead));
    connect(socket, &QAbstractSocket::disconnected, this, guarded(&StreamConnection::onDisconnected));
    connect(socket, &QAbstractSocket::errorOccurred, this, guarded(&StreamConnection::onSocketError));
    const quint16 port = static_cast<quint16>(url.port(tls ? 443 : 80));
    if (tls)
        socket->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
}

void StreamConnection::onConnected()
{
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 address needs brackets to keep its colons apart from the port: ::1 with port 8000
    // becomes [::1]:8000.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port() != -1)
        host += ':' + QByteArray::number(m_url.port());

    // The socket serves a single request, and a body without an announced length ends only when
    // the server closes, hence "Connection: close".
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                         "\r\nUser-Agent: Mirelune\r\nAccept: */*\r\nConnection: close\r\n";
    for (const Header &h : std::as_const(m_requestHeaders)) {
        // Header values never carry line breaks into the request.
        if (h.first.contains('\n') || h.first.contains('\r') || h.second.contains('\n') || h.second.contains('\r'))
            continue;
        request += h.first + ": " + h.second + "\r\n";
    }
    request += "\r\n";
    m_socket->write(request);
}

void StreamConnection::onReadyRead()
{
    const quint64 serial = m_serial;
    QByteArray bytes = m_socket->readAll();
    if (m_phase == Phase::head) {
        // The end of the head can only lie in the new bytes or start just before them: scanning from there keeps a
        // head that trickles in a few bytes at a time from costing quadratic time.
        const qsizetype from = std::max<qsizetype>(0, m_head.size() - 3);
        m_head += bytes;
        // Three bytes of overlap are enough because the longest terminator has four: a head ending
        // in "\r\n\r" is still completed by a lone "\n".
        qsizetype end = m_head.indexOf("\r\n\r\n", from);
        qsizetype bodyStart = end < 0 ? -1 : end + 4;
        // Some old stream servers end their head with bare line feeds.
        const qsizetype lf = m_head.indexOf("\n\n", from);
        // The earlier terminator wins, so a blank line inside the body is not taken for the end of
        // the head.
        if (lf >= 0 && (end < 0 || lf < end)) {
            end = lf;
            bodyStart = lf + 2;
        }
        if (end < 0) {
            if (m_head.size() > kMaxHeadBytes)
                fail(QStringLiteral("response head too large"));
            return;
        }
        // Only the head counts here, as body bytes from the same read may lie behind it.
        if (end > kMaxHeadBytes) {
            fail(QStringLiteral("response head too large"));
            return;
        }
        // Bytes behind the terminator are already off the socket, so they are saved as body before
        // m_head is cut.
        bytes = m_head.mid(bodyStart);
        m_head.truncate(end);
        if (!parseHead(end))
            return;
        Q_EMIT responseReceived();
        if (serial != m_serial || m_phase != Phase::body)
            return;
        // A body of length zero is complete already. Waiting for data would let onDisconnected()
        // report the server's close as a failure.
        if (m_framing == Framing::length && m_remaining == 0) {
            finish();
            return;
        }
    }
    if (m_phase == Phase::body && !bytes.isEmpty())
        deliverBody(bytes);
}

// Returns true when a body may follow. False means that the exchange failed or moved on to a
// redirect target, and the caller must stop in both cases. Lines are split at "\n" and trimmed,
// which removes the "\r" where there is one. "ICY 200 OK" yields protocol "ICY" and code 200.
bool StreamConnection::parseHead(qsizetype headEnd)
{
    const QList<QByteArray> lines = m_head.left(headEnd).split('\n');
    m_statusLine = lines.value(0).trimmed();
    const qsizetype space = m_statusLine.indexOf(' ');
    const QByteArray protocol = m_statusLine.left(space);
    if (space < 0 || (protocol != "ICY" && !protocol.startsWith("HTTP/1."))) {
        fail(QStringLiteral("malformed status line"));
        return false;
    }
    m_icy = protocol == "ICY";
    bool ok = false;
    const QByteArray codeText = m_statusLine.mid(space + 1, 3);
    // A code shorter than three characters leaves ok false, so "HTTP/1.1 20" is refused as
    // malformed.
    m_statusCode = codeText.size() == 3 ? codeText.toInt(&ok) : 0;
    if (!ok || m_statusCode < 100) {
        fail(QStringLiteral("malformed status line"));
        return false;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    m_head.clear();

    if (isRedirect(m_statusCode)) {
        const QByteArray location = header("location");
        // A redirect status without a Location is handed to the caller as the final response.
        if (!location.isEmpty()) {
            const QUrl next = m_url.resolved(QUrl::fromEncoded(location));
            if (!isStreamScheme(next)) {
                fail(QStringLiteral("redirect to an unsupported address"));
                return false;
            }
            // Five redirects are followed; the sixth raises the count to 6 and fails.
            if (++m_redirects > kMaxRedirects) {
                fail(QStringLiteral("too many redirects"));
                return false;
            }
            // Credentials are for the origin they were given for, never for wherever it redirects.
            if (next.scheme() != m_url.scheme() || next.host().compare(m_url.host(), Qt::CaseInsensitive) != 0 ||
                next.port(-1) != m_url.port(-1))
                m_requestHeaders.removeIf([](const Header &h) {
                    return h.first.compare("authorization", Qt::CaseInsensitive) == 0 ||
                           h.first.compare("cookie", Qt::CaseInsensitive) == 0;
                });
            // This replaces the socket and clears the parsed headers. The caller gets false
            // although nothing failed, because the new socket's signals drive the rest.
            connectTo(next);
            return false;
        }
    }

    m_phase = Phase::body;
    // An ICY reply that announces chunked coding is chunked like any other: reading it raw would leave the chunk
    // sizes in the audio and throw the ICY blocks out of step.
    if (header("transfer-encoding").toLower().contains("chunked")) {
        m_framing = Framing::chunked;
    } else if (const QByteArray length = header("content-length"); !length.isNull()) {
        // Reached only without chunked coding, which takes precedence over a length. With neither
        // header the framing stays untilClose, as connectTo() set it.
        const qint64 n = length.toLongLong(&ok);
        if (!ok || n < 0) {
            fail(QStringLiteral("malformed Content-Length"));
            return false;
        }
        m_framing = Framing::length;
        m_remaining = n;
    }
    return true;
}

bool StreamConnection::deliverBody(const QByteArray &bytes)
{
    const quint64 serial = m_serial;
    switch (m_framing) {
    case Framing::untilClose:
        Q_EMIT bodyData(bytes);
        return serial == m_serial;
    case Framing::length: {
        // Bytes beyond the announced length are dropped: with 10 left and 16 arriving, 10 are
        // delivered and the exchange finishes.
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(bytes.size(), m_remaining));
        m_remaining -= take;
        Q_EMIT bodyData(take == bytes.size() ? bytes : bytes.left(take));
        if (serial != m_serial)
            return false;
        if (m_remaining == 0)
            finish();
        return false;
    }
    case Framing::chunked:
        return deliverChunked(bytes);
    }
    return false;
}

// A state machine whose step, partial line and remaining count persist between calls, so a read
// may end anywhere, even inside a size line. "5\r\nhello\r\n0\r\n\r\n" goes through size, data,
// dataEnd, size and trailer, and finishes at the empty line.
bool StreamConnection::deliverChunked(const QByteArray &bytes)
{
    const quint64 serial = m_serial;
    qsizetype i = 0;
    const qsizetype size = bytes.size();
    while (i < size && m_phase == Phase::body) {
        if (m_chunkStep == ChunkStep::data) {
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(size - i, m_remaining));
            // Data is passed on as it arrives instead of being gathered, so one chunk can produce
            // several bodyData signals.
            Q_EMIT bodyData(bytes.mid(i, take));
            if (serial != m_serial)
                return false;
            i += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_chunkStep = ChunkStep::dataEnd;
            continue;
        }
        // The other steps read one line each.
        const qsizetype nl = bytes.indexOf('\n', i);
        const qsizetype end = nl < 0 ? size : nl;
        if (m_chunkLine.size() + (end - i) > kMaxChunkLine) {
            fail(QStringLiteral("malformed chunked body"));
            return false;
        }
        m_chunkLine += bytes.mid(i, end - i);
        // The line is still incomplete; its start waits in m_chunkLine for the next read.
        if (nl < 0)
            return true;
        i = nl + 1;
        const QByteArray line = std::exchange(m_chunkLine, {}).trimmed();
        switch (m_chunkStep) {
        case ChunkStep::size: {
            bool ok = false;
            const qsizetype semicolon = line.indexOf(';');
            // The size is hexadecimal and may carry an extension after a semicolon: "1a;name=x"
            // gives 26.
            const qint64 n = (semicolon < 0 ? line : line.left(semicolon)).trimmed().toLongLong(&ok, 16);
            if (!ok || n < 0) {
                fail(QStringLiteral("malformed chunked body"));
                return false;
            }
            if (n == 0) {
                m_chunkStep = ChunkStep::trailer;
            } else {
                m_remaining = n;
                m_chunkStep = ChunkStep::data;
            }
            break;
        }
        // The line break after the chunk data is read as a line of its own, so that the next line
        // is a size again.
        case ChunkStep::dataEnd:
            m_chunkStep = ChunkStep::size;
            break;
        case ChunkStep::trailer:
            if (line.isEmpty()) {
                finish();
                return false;
            }
            break;
        case ChunkStep::data:
            break;
        }
    }
    return serial == m_serial;
}

void StreamConnection::onDisconnected()
{
    const quint64 serial = m_serial;
    // Bytes still buffered are handled before the close is judged, as they may complete the body
    // or hold a redirect. Either one changes the serial, and the close then no longer matters.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (serial != m_serial || m_phase == Phase::done)
        return;
    if (m_phase == Phase::head)
        fail(QStringLiteral("connection closed before a response"));
    else if (m_framing == Framing::untilClose)
        finish();
    else
        fail(QStringLiteral("connection closed before the end of the body"));
}

void StreamConnection::onSocketError()
{
    // A closing server is handled by onDisconnected, which knows whether the body was complete.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    fail(m_socket->errorString());
}

void StreamConnection::fail(const QString &error)
{
    // The socket is dropped and the phase set before the signal, so that a slot can call open() at
    // once. Doing either afterwards would destroy the connection it had just started. finish()
    // keeps the same order.
    dropSocket();
    m_phase = Phase::done;
    Q_EMIT failed(error);
}

void StreamConnection::finish()
{
    dropSocket();
    m_phase = Phase::done;
    Q_EMIT finished();
}

} // namespace mirelune
