/*
 * Sends a GET over a plain TCP socket and splits the answer into head and body as it arrives.
 * open() blocks only for the connection, up to five seconds; the event loop has to run for the
 * answer to come in. The body is kept as received, including any chunk framing.
 */
#include "support/rawhttpstream.h"

namespace mirelune {

bool RawHttpStream::open(const QUrl &base, const QString &pathAndQuery, const QByteArray &extraHeaders)
{
    connect(&socket, &QTcpSocket::readyRead, this, [this] {
        const QByteArray data = socket.readAll();
        if (headComplete) {
            body += data;
            return;
        }
        head += data;
        // Searches all the bytes so far, because the blank line may be split between two reads.
        // With `A\r\n\r\nxy`, end is 1 and the body starts at 5 with `xy`.
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end >= 0) {
            body = head.mid(end + 4);
            head.truncate(end);
            headComplete = true;
        }
    });
    connect(&socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
    socket.connectToHost(base.host(), static_cast<quint16>(base.port()));
    if (!socket.waitForConnected(5000))
        return false;
    // Each extra header must bring its own line end, as only the closing blank line is added.
    // `base` needs an explicit port, since QUrl::port() gives -1 without one.
    socket.write("GET " + pathAndQuery.toUtf8() + " HTTP/1.1\r\nHost: " + base.host().toUtf8() + ':' +
                 QByteArray::number(base.port()) + "\r\n" + extraHeaders + "\r\n");
    return true;
}

QByteArray RawHttpStream::header(const QByteArray &name) const
{
    // Splitting at `\n` leaves a `\r` on the lines, which trimmed() removes from the value. The
    // first match wins.
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace mirelune
