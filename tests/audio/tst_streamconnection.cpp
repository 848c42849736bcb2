/*
 * Checks the streaming HTTP client against a scripted local peer that serves prepared reply bytes
 * for each path. Most tests go through run(), which opens an address, spins an event loop until
 * the connection finishes or fails, and returns what arrived. Two tables cover body framing and
 * broken replies, and each of their cases is delivered both whole and byte by byte, because the
 * parser must not depend on how the network splits the data. The other tests look at request and
 * response headers, redirects, addresses that cannot be opened and closing in the middle of a
 * body.
 */
#include "net/streamconnection.h"

#include "streampeer.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace mirelune;

namespace {

// What one request produced. A normal end sets finished and a failure sets error; when neither is
// set, the deadline in run() has passed.
struct Outcome {
    QByteArray body;
    int pieces = 0; // bodyData signals
    bool finished = false;
    QString error;
};

// Runs the request until it finishes or fails (a minute at most: byte by byte, a reply takes a turn of the event
// loop per byte).
Outcome run(StreamConnection &connection, const QUrl &url)
{
    Outcome outcome;
    QEventLoop loop;
    QObject::connect(&connection, &StreamConnection::bodyData, &connection, [&outcome](const QByteArray &chunk) {
        outcome.body += chunk;
        ++outcome.pieces;
    });
    QObject::connect(&connection, &StreamConnection::finished, &loop, [&outcome, &loop]() {
        outcome.finished = true;
        loop.quit();
    });
    QObject::connect(&connection, &StreamConnection::failed, &loop, [&outcome, &loop](const QString &e) {
        outcome.error = e;
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    // Running out of time only leaves the loop and records nothing, so the tests see it as a
    // request that neither finished nor failed.
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(60000);
    // Opened only after the handlers are connected, so that no signal can be missed.
    connection.open(url, {{"Icy-MetaData", "1"}});
    loop.exec();
    return outcome;
}

} // namespace

// Needed for the delivery column of both tables, and placed outside the unnamed namespace because
// the macro works only at global scope.
Q_DECLARE_METATYPE(StreamPeer::Delivery)

class TestStreamConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each case runs twice: the reply in one write, and byte by byte so that every line is split across reads.
    void bodyFraming_data()
    {
        QTest::addColumn<StreamPeer::Delivery>("delivery");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // The distinct ending makes a lost or cut last piece show up in the comparison.
        const QByteArray body = QByteArray(5000, 'x') + "tail";
        // The expected body is what remains once the framing is removed. Without a length or
        // chunks the body runs until the peer closes. With Content-Length: 4 the client stops
        // after abcd and drops EXTRA. Chunk sizes are hexadecimal, so the size line a announces
        // the ten bytes 0123456789; extensions after a semicolon and trailer lines never reach the
        // body.
        const struct {
            const char *name;
            QByteArray reply;
            QByteArray body;
            int status;
        } cases[] = {
            {"icy until close", "ICY 200 OK\r\nicy-name: A\r\n\r\n" + body, body, 200},
            {"bare line feeds", "ICY 200 OK\nicy-name: A\n\n" + body, body, 200},
            {"http/1.0", "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body, body, 200},
            {"content-length stops early", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcdEXTRA", "abcd", 200},
            {"empty content-length body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", 200},
            {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body, 777), body, 200},
            {"icy chunked", "ICY 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body, 777), body, 200},
            {"chunk extension",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3;x=y\r\nabc\r\n0\r\n\r\n",
             "abc", 200},
            {"chunked with a trailer",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
             "a\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n",
             "0123456789", 200},
            {"error status has a body", "HTTP/1.1 500 Oops\r\n\r\nsorry", "sorry", 500},
        };
        for (const auto &c : cases) {
            QTest::newRow(c.name) << StreamPeer::Delivery::whole << c.reply << c.body << c.status;
            QTest::addRow("%s, byte by byte", c.name)
                << StreamPeer::Delivery::byteAtATime << c.reply << c.body << c.status;
        }
    }
    void bodyFraming()
    {
        QFETCH(StreamPeer::Delivery, delivery);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        StreamPeer peer(delivery);
        peer.reply("/s", {reply});
        StreamConnection connection;
        const Outcome outcome = run(connection, peer.url(QStringLiteral("/s")));
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.body, body);
        // The status stays readable after the end. A 500 reply counts as finished and not as
        // failed, so callers have to check the status themselves.
        QCOMPARE(connection.statusCode(), status);
        // Byte by byte, the client really read in pieces (about one per byte; the head came the same way).
        if (delivery == StreamPeer::Delivery::byteAtATime)
            QVERIFY2(outcome.pieces >= body.size() / 2, qPrintable(QString::number(outcome.pieces)));
    }

    void sendsTheRequestHeadersAndExposesTheResponseHeaders()
    {
        StreamPeer peer;
        // The header names differ in case from the lookups below, which must find them all the
        // same.
        peer.reply("/s?q=1", {"ICY 200 OK\r\nICY-METAINT: 8192\r\nicy-name: Radio\r\n\r\n"});
        StreamConnection connection;
        run(connection, peer.url(QStringLiteral("/s?q=1")));
        QCOMPARE(peer.requests.size(), 1);
        // The query string belongs to the request target and must not be lost.
        QVERIFY(peer.requests.first().startsWith("GET /s?q=1 HTTP/1.1\r\n"));
        QVERIFY(peer.requests.first().contains("\r\nIcy-MetaData: 1"));
        // The peer's port is not the default one for http, so the Host header has to name it.
        QVERIFY(peer.requests.first().contains(QByteArray("\r\nHost: 127.0.0.1:" + QByteArray::number(peer.port()))));
        QVERIFY(connection.isIcyResponse());
        QCOMPARE(connection.header("icy-metaint"), QByteArray("8192"));
        QCOMPARE(connection.header("Icy-Name"), QByteArray("Radio"));
        // An absent header gives a null array, which a caller can tell apart from a header that is
        // present but empty.
        QVERIFY(connection.header("missing").isNull());
    }

    void followsRedirects()
    {
        StreamPeer peer;
        // A relative target, resolved against the current address; the next hop uses an absolute
        // one.
        peer.reply("/a", {"HTTP/1.1 301 Moved\r\nLocation: /b\r\n\r\n"});
        peer.reply("/b",
                   {"HTTP/1.1 302 Found\r\nLocation: " + peer.url(QStringLiteral("/c")).toEncoded() + "\r\n\r\n"});
        peer.reply("/c", {"ICY 200 OK\r\n\r\naudio"});
        StreamConnection connection;
        const Outcome outcome = run(connection, peer.url(QStringLiteral("/a")));
        QCOMPARE(outcome.body, QByteArray("audio"));
        QCOMPARE(peer.paths, (QList<QByteArray>{"/a", "/b", "/c"}));
        // After redirects url() gives the address that finally answered, not the one passed to
        // open().
        QCOMPARE(connection.url(), peer.url(QStringLiteral("/c")));
        // The caller's headers must be sent again on each hop, or the last server would not know
        // that the client wants ICY metadata.
        QVERIFY(peer.requests.last().contains("Icy-MetaData: 1"));
    }

    void failures_data()
    {
        QTest::addColumn<StreamPeer::Delivery>("delivery");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        // The loop case redirects /s to itself until the client gives up. The endless head is 100
        // KiB without a line end, so the client must limit what it buffers while still waiting for
        // one. The huge chunk size has more hex digits than the 16 that fit in 64 bits and must be
        // refused, not wrapped around. The short bodies deliver 3 of 10 and 2 of 5 bytes, and a
        // close at that point is an error, unlike the close that ends a body of unknown length.
        const struct {
            const char *name;
            QByteArray reply;
            QString error;
        } cases[] = {
            {"redirect loop", "HTTP/1.1 302 Found\r\nLocation: /s\r\n\r\n", QStringLiteral("too many redirects")},
            {"redirect to another scheme", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n",
             QStringLiteral("redirect to an unsupported address")},
            {"garbage status", "SSH-2.0-OpenSSH\r\n\r\n", QStringLiteral("malformed status line")},
            {"no head at all", "ICY 200 OK\r\n", QStringLiteral("connection closed before a response")},
            {"endless head", "ICY 200 OK\r\nX: " + QByteArray(100 * 1024, 'h'),
             QStringLiteral("response head too large")},
            {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
             QStringLiteral("connection closed before the end of the body")},
            {"short chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
             QStringLiteral("connection closed before the end of the body")},
            {"huge chunk size",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
             "fffffffffffffffffffff\r\nabc",
             QStringLiteral("malformed chunked body")},
            {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n", QStringLiteral("malformed Content-Length")},
        };
        for (const auto &c : cases) {
            QTest::newRow(c.name) << StreamPeer::Delivery::whole << c.reply << c.error;
            // The same text is expected for both deliveries: an incomplete line must be waited
            // for, not reported as malformed.
            QTest::addRow("%s, byte by byte", c.name) << StreamPeer::Delivery::byteAtATime << c.reply << c.error;
        }
    }
    void failures()
    {
        QFETCH(StreamPeer::Delivery, delivery);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        StreamPeer peer(delivery);
        peer.reply("/s", {reply});
        StreamConnection connection;
        const Outcome outcome = run(connection, peer.url(QStringLiteral("/s")));
        QCOMPARE(outcome.error, error);
        QVERIFY(!outcome.finished);
        // A failed connection closes itself; the caller need not call close().
        QVERIFY(!connection.isOpen());
    }

    void unreachableAndUnsupportedAddresses_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("refused") << QUrl(QStringLiteral("http://127.0.0.1:1/"));
        QTest::newRow("scheme") << QUrl(QStringLiteral("ftp://127.0.0.1/x"));
        QTest::newRow("no host") << QUrl(QStringLiteral("http:///x"));
    }
    void unreachableAndUnsupportedAddresses()
    {
        QFETCH(QUrl, url);
        StreamConnection connection;
        const Outcome outcome = run(connection, url);
        // Only the presence of an error is checked, as its wording may vary between causes. A
        // timeout would leave it empty and fail here too.
        QVERIFY(!outcome.error.isEmpty());
    }

    void closeAbandonsSilently()
    {
        StreamPeer peer;
        // This body has no length, so a close by the peer would count as its normal end and emit
        // finished. The peer has to keep the connection open for the test to mean anything.
        peer.reply("/s", {"ICY 200 OK\r\n\r\n" + QByteArray(1000, 'a'), false});
        StreamConnection connection;
        QSignalSpy data(&connection, &StreamConnection::bodyData);
        QSignalSpy finished(&connection, &StreamConnection::finished);
        QSignalSpy failed(&connection, &StreamConnection::failed);
        connection.open(peer.url(QStringLiteral("/s")));
        // Waits for body data, so that close() interrupts a transfer that is really running.
        QVERIFY(data.wait(5000));
        connection.close();
        // A second close() must do no harm.
        connection.close();
        // The peer notices the disconnect only through the event loop. Waiting for it also gives a
        // stray finished or failed signal time to arrive before the counts are checked.
        QTRY_COMPARE(peer.openConnections, 0);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(failed.count(), 0);
    }
};

// Sockets and timers need only a QCoreApplication, so no display is required.
QTEST_GUILESS_MAIN(TestStreamConnection)
#include "tst_streamconnection.moc"
