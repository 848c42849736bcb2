#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

namespace mirelune {

// A bare HTTP/ICY reader on a socket, for replies that never end (live and relayed streams): the status line,
// headers and raw body bytes can be examined as they arrive.
class RawHttpStream : public QObject {
public:
    QTcpSocket socket;
    QByteArray head;
    QByteArray body;
    bool headComplete = false;
    bool closed = false;

    // Sends a GET for `pathAndQuery` with `extraHeaders` (each ending in "\r\n").
    bool open(const QUrl &base, const QString &pathAndQuery, const QByteArray &extraHeaders = {});

    QByteArray statusLine() const { return head.left(head.indexOf("\r\n")); }
    int status() const { return head.split(' ').value(1).toInt(); }
    QByteArray header(const QByteArray &name) const;
};

} // namespace mirelune
