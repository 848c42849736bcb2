/*
 * Tests the scripted HTTP peer by speaking raw bytes to it over loopback sockets. A small client
 * writes requests, often several in one write, and cuts the incoming bytes back into replies by
 * their Content-Length. The tests then compare what the client received with what the peer
 * recorded, covering body parsing, the order in which replies are chosen, delays, held replies and
 * dropped connections. Several of them rely on timing, so they wait for a peer counter or a socket
 * signal before the next step.
 */
#include "support/scriptedhttppeer.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A raw client, so the peer's parsing is tested independently of Qt's HTTP stack.
class RawClient {
public:
    // Blocks until connected, for at most 5 seconds. The result is not checked here, so a failed
    // connection shows up later as missing replies.
    explicit RawClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(5000);
    }
    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Reads until `count` complete replies (with Content-Length bodies) have arrived.
    QList<QByteArray> replies(int count)
    {
        // The spy's wait runs the event loop, which lets a peer living in the same thread read and
        // answer. A blocking socket read would leave it no chance to run.
        QSignalSpy readyRead(&m_socket, &QTcpSocket::readyRead);
        m_buffer += m_socket.readAll();
        while (split().size() < count && readyRead.wait(5000))
            m_buffer += m_socket.readAll();
        // Returns whatever is complete, which is fewer than count after 5 seconds of silence, so
        // callers check the size first. The buffer is never emptied: a later call gives the
        // earlier replies again, followed by the new ones.
        return split();
    }
    QTcpSocket &socket() { return m_socket; }

private:
    // Starts from the front of the buffer each time and leaves an incomplete reply at the end
    // alone, so calling it again after more bytes arrive is enough.
    QList<QByteArray> split() const
    {
        QList<QByteArray> out;
        qsizetype pos = 0;
        while (true) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n", pos);
            if (end < 0)
                break;
            const QByteArray head = m_buffer.mid(pos, end - pos);
            const qsizetype at = head.toLower().indexOf("content-length: ");
            // 16 is the length of the searched text "content-length: ", so the number starts right
            // after it and runs to the next carriage return. A reply without that header counts as
            // having no body.
            const qsizetype length = at < 0 ? 0 : head.mid(at + 16).split('\r').first().toLongLong();
            // The 4 covers the blank line after the headers. With headers ending at 50 and a
            // length of 7, the buffer must hold 61 bytes before the reply counts as complete.
            if (m_buffer.size() < end + 4 + length)
                break;
            out.append(m_buffer.mid(pos, end + 4 + length - pos));
            pos = end + 4 + length;
        }
        return out;
    }
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

} // namespace

class TestScriptedPeer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesLengthAndChunkedBodiesOnOneConnection()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::json(201, R"({"n":1})"));
        peer.enqueue(ScriptedReply::text(200, "second"));
        RawClient client(peer.port());
        // Both requests in one write, the second in chunks with an extension and a trailer.
        client.write("POST /api/a?x=1&y=a%2Bb HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
                     "X-Mixed-Case: Yes\r\n\r\nhello"
                     "PUT /api/b HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nX-Trailer: t\r\n\r\n");
        const QList<QByteArray> replies = client.replies(2);
        QCOMPARE(replies.size(), 2);
        QVERIFY(replies.at(0).startsWith("HTTP/1.1 201 Created\r\n"));
        QVERIFY(replies.at(0).endsWith(R"({"n":1})"));
        QVERIFY(replies.at(1).endsWith("second"));

        QCOMPARE(peer.requestCount(), 2);
        const RecordedRequest &a = peer.requests().at(0);
        QCOMPARE(a.method, QByteArray("POST"));
        QCOMPARE(a.path, u"/api/a"_s);
        QCOMPARE(a.rawQuery, QByteArray("x=1&y=a%2Bb"));
        // rawQuery keeps the escapes as sent, while queryValue decodes them, so a%2Bb reads as
        // a+b.
        QCOMPARE(a.queryValue(u"y"_s), u"a+b"_s);
        QCOMPARE(a.body, QByteArray("hello"));
        QCOMPARE(a.header("x-mixed-case"), QByteArray("Yes"));
        const RecordedRequest &b = peer.requests().at(1);
        QCOMPARE(b.method, QByteArray("PUT"));
        QVERIFY(!b.hasQuery);
        QCOMPARE(b.body, QByteArray("Wikipedia"));
        // Both requests must carry the same connection number, since they came through one socket.
        QCOMPARE(b.connection, a.connection);
        QCOMPARE(peer.connectionCount(), 1);
    }

    void bodyArrivingInPiecesIsWaitedFor()
    {
        ScriptedHttpPeer peer;
        RawClient client(peer.port());
        const QByteArray half = "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234";
        // Announces 10 bytes but sends 5, so the request is not complete yet.
        client.write(half);
        // Once the peer has read the half body, it has had its chance to record a request too early.
        QTRY_COMPARE_WITH_TIMEOUT(peer.bytesReceived(), half.size(), 5000);
        QCOMPARE(peer.requestCount(), 0);
        client.write("56789");
        QVERIFY(peer.waitForRequests(1));
        QCOMPARE(peer.requests().at(0).body, QByteArray("0123456789"));
    }

    void routesWinOverTheQueueWhichWinsOverTheFallback()
    {
        ScriptedHttpPeer peer;
        // Only one reply is queued, so the first /other takes it and the second falls through to
        // the 404. The routed requests must not use it up, even though /routed is asked for first.
        peer.enqueue(ScriptedReply::text(200, "queued"));
        peer.route("GET", u"/routed"_s, ScriptedReply::text(200, "routed"));
        peer.route("*", u"/echo"_s,
                   [](const RecordedRequest &r) { return ScriptedReply::text(200, r.method + ' ' + r.body); });
        RawClient client(peer.port());
        client.write("GET /routed HTTP/1.1\r\n\r\n"
                     "GET /other HTTP/1.1\r\n\r\n"
                     "GET /other HTTP/1.1\r\n\r\n"
                     "DELETE /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"
                     "GET /routed HTTP/1.1\r\n\r\n");
        const QList<QByteArray> r = client.replies(5);
        QCOMPARE(r.size(), 5);
        QVERIFY(r.at(0).endsWith("routed"));
        QVERIFY(r.at(1).endsWith("queued"));
        QVERIFY(r.at(2).startsWith("HTTP/1.1 404"));
        QVERIFY(r.at(3).endsWith("DELETE hi"));
        QVERIFY(r.at(4).endsWith("routed"));
    }

    void delayedReplyKeepsLaterRequestsInOrder()
    {
        ScriptedHttpPeer peer;
        // The second reply is ready at once, but must still wait the 100 ms behind the first,
        // because HTTP/1.1 answers have to follow the order of the requests on a connection.
        peer.enqueue(ScriptedReply::text(200, "first").withDelay(100ms));
        peer.enqueue(ScriptedReply::text(200, "second"));
        RawClient client(peer.port());
        client.write("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n");
        const QList<QByteArray> r = client.replies(2);
        QCOMPARE(r.size(), 2);
        QVERIFY(r.at(0).endsWith("first"));
        QVERIFY(r.at(1).endsWith("second"));
    }

    void heldRepliesGoOutWhenReleasedInAnyOrder()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::text(200, "first").heldBack());
        peer.enqueue(ScriptedReply::text(200, "second").heldBack());
        peer.enqueue(ScriptedReply::text(200, "lost").heldBack());
        RawClient one(peer.port());
        one.write("GET /1 HTTP/1.1\r\n\r\nGET /after HTTP/1.1\r\n\r\n");
        // Waiting here makes sure that /1 takes the first queued reply before another connection
        // can ask for one.
        QVERIFY(peer.waitForRequests(1));
        RawClient two(peer.port());
        two.write("GET /2 HTTP/1.1\r\n\r\n");
        RawClient three(peer.port());
        QSignalSpy threeClosed(&three.socket(), &QTcpSocket::disconnected);
        three.write("GET /3 HTTP/1.1\r\n\r\n");
        QTRY_COMPARE(peer.heldReplies(), 3);
        // The request queued behind a held reply waits for it.
        QCOMPARE(peer.requestCount(), 3);

        // Held replies are addressed by position from 0. Releasing the second one first shows that
        // connections don't wait for each other.
        QVERIFY(peer.releaseHeld(1));
        QVERIFY(two.replies(1).value(0).endsWith("second"));
        // Queued before the release, because /after is handled as soon as the first reply is out.
        // The three earlier replies are already taken, so it would otherwise get the fallback.
        peer.enqueue(ScriptedReply::text(200, "behind"));
        QVERIFY(peer.releaseHeld(0));
        const QList<QByteArray> r = one.replies(2);
        QCOMPARE(r.size(), 2);
        QVERIFY(r.at(0).endsWith("first"));
        QVERIFY(r.at(1).endsWith("behind"));
        // Positions move up as replies leave, so the one remaining, for the third client, is now
        // at 0. Dropping it must close the connection without sending a byte.
        peer.dropHeld(0);
        QVERIFY(threeClosed.wait(5000));
        QCOMPARE(three.socket().bytesAvailable(), 0);
        QCOMPARE(peer.heldReplies(), 0);
    }

    void closeWithoutReplyAndDropConnections()
    {
        ScriptedHttpPeer peer;
        peer.enqueue(ScriptedReply::closing());
        RawClient closed(peer.port());
        QSignalSpy closedSpy(&closed.socket(), &QTcpSocket::disconnected);
        closed.write("GET / HTTP/1.1\r\n\r\n");
        QVERIFY(closedSpy.wait(5000));
        QCOMPARE(closed.socket().bytesAvailable(), 0);

        peer.enqueue(ScriptedReply::hanging());
        RawClient hanging(peer.port());
        QSignalSpy hangingSpy(&hanging.socket(), &QTcpSocket::disconnected);
        hanging.write("GET / HTTP/1.1\r\n\r\n");
        // The count includes the request of the closed connection, so 2 means that the hanging one
        // has arrived. Dropping the connections earlier could cut it off before it was read.
        QVERIFY(peer.waitForRequests(2));
        QCOMPARE(hanging.socket().bytesAvailable(), 0);
        peer.dropConnections();
        QVERIFY(hangingSpy.wait(5000));
    }
};

QTEST_GUILESS_MAIN(TestScriptedPeer)
#include "tst_scriptedpeer.moc"
