#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <utility>

class QSslSocket;

namespace mirelune {

// A streaming GET to a station's stream server. Qt's HTTP stack rejects the "ICY 200 OK" status line of older
// stream servers, so this speaks the little HTTP that streaming needs on a plain socket: it accepts "ICY" and
// "HTTP/1.x" status lines, follows redirects, exposes the response headers and hands the body over as it
// arrives (identity, Content-Length or chunked). Nothing it reads grows without bound.
class StreamConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamConnection)
public:
    using Header = std::pair<QByteArray, QByteArray>;

    static constexpr int kMaxRedirects = 5;
    static constexpr int kMaxHeadBytes = 64 * 1024;

    explicit StreamConnection(QObject *parent = nullptr);
    ~StreamConnection() override;

    // Starts a request, abandoning any earlier one. Only http and https addresses are opened.
    void open(const QUrl &url, const QList<Header> &requestHeaders = {});
    // Abandons the connection; no signal follows. Safe to call repeatedly.
    void close();
    bool isOpen() const { return m_socket != nullptr; }

    // Valid once responseReceived was emitted.
    QUrl url() const { return m_url; }
    int statusCode() const { return m_statusCode; }
    QByteArray statusLine() const { return m_statusLine; }
    bool isIcyResponse() const { return m_icy; }
    const QList<Header> &headers() const { return m_headers; }
    // The first header of that name (compared without case), or a null array.
    QByteArray header(QByteArrayView name) const;

Q_SIGNALS:
    // The status line and headers of the final response (after redirects) are known.
    void responseReceived();
    void bodyData(const QByteArray &chunk);
    // The body ended as announced, or the server closed a body that runs until close.
    void finished();
    // Connecting, the response head or the body failed; nothing follows.
    void failed(const QString &error);

private:
    enum class Phase { head, body, done };
    enum class Framing { untilClose, length, chunked };
    enum class ChunkStep { size, data, dataEnd, trailer };

    void connectTo(const QUrl &url);
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    bool parseHead(qsizetype headEnd);
    // Returns false when the connection was replaced or closed meanwhile.
    bool deliverBody(const QByteArray &bytes);
    bool deliverChunked(const QByteArray &bytes);
    void fail(const QString &error);
    void finish();
    void dropSocket();

    QSslSocket *m_socket = nullptr;
    quint64 m_serial = 0; // changes on every new socket, so late callbacks of an old one are ignored
    QUrl m_url;
    QList<Header> m_requestHeaders;
    int m_redirects = 0;

    Phase m_phase = Phase::head;
    QByteArray m_head;
    int m_statusCode = 0;
    QByteArray m_statusLine;
    bool m_icy = false;
    QList<Header> m_headers;

    Framing m_framing = Framing::untilClose;
    qint64 m_remaining = 0; // bytes left of the body or of the current chunk
    ChunkStep m_chunkStep = ChunkStep::size;
    QByteArray m_chunkLine;
};

} // namespace mirelune
