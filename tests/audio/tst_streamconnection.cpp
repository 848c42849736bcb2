#include "services/streamconnection.h"

#include "streampeer.h"

#include <QSignalSpy>
#include <QTest>

using namespace mirelune;

namespace {

struct Outcome {
    QByteArray body;
    bool finished = false;
    QString error;
};

Outcome run(StreamConnection &connection, const QUrl &url)
{
    Outcome outcome;
    QObject::connect(&connection, &StreamConnection::bodyData, &connection,
                     [&outcome](const QByteArray &chunk) { outcome.body += chunk; });
    QObject::connect(&connection, &StreamConnection::finished, &connection, [&outcome]() { outcome.finished = true; });
    QObject::connect(&connection, &StreamConnection::failed, &connection,
                     [&outcome](const QString &e) { outcome.error = e; });
    connection.open(url, {{"Icy-MetaData", "1"}});
    (void)QTest::qWaitFor([&outcome]() { return outcome.finished || !outcome.error.isEmpty(); }, 5000);
    return outcome;
}

} // namespace

class TestStreamConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bodyFraming_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray body = QByteArray(5000, 'x') + "tail";
        QTest::newRow("icy until close") << QByteArray("ICY 200 OK\r\nicy-name: A\r\n\r\n" + body) << body << 200;
        QTest::newRow("bare line feeds") << QByteArray("ICY 200 OK\nicy-name: A\n\n" + body) << body << 200;
        QTest::newRow("http/1.0") << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body) << body
                                  << 200;
        QTest::newRow("content-length stops early")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcdEXTRA") << QByteArray("abcd") << 200;
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                               chunked(body, 777))
                                 << body << 200;
        QTest::newRow("chunk extension") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                       "3;x=y\r\nabc\r\n0\r\n\r\n")
                                         << QByteArray("abc") << 200;
        QTest::newRow("error status has a body")
            << QByteArray("HTTP/1.1 500 Oops\r\n\r\nsorry") << QByteArray("sorry") << 500;
    }
    void bodyFraming()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        StreamPeer peer;
        peer.reply("/s", {reply});
        StreamConnection connection;
        const Outcome outcome = run(connection, peer.url(QStringLiteral("/s")));
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.body, body);
        QCOMPARE(connection.statusCode(), status);
    }

    void sendsTheRequestHeadersAndExposesTheResponseHeaders()
    {
        StreamPeer peer;
        peer.reply("/s?q=1", {"ICY 200 OK\r\nICY-METAINT: 8192\r\nicy-name: Radio\r\n\r\n"});
        StreamConnection connection;
        run(connection, peer.url(QStringLiteral("/s?q=1")));
        QCOMPARE(peer.requests.size(), 1);
        QVERIFY(peer.requests.first().startsWith("GET /s?q=1 HTTP/1.1\r\n"));
        QVERIFY(peer.requests.first().contains("\r\nIcy-MetaData: 1"));
        QVERIFY(peer.requests.first().contains(QByteArray("\r\nHost: 127.0.0.1:" + QByteArray::number(peer.port()))));
        QVERIFY(connection.isIcyResponse());
        QCOMPARE(connection.header("icy-metaint"), QByteArray("8192"));
        QCOMPARE(connection.header("Icy-Name"), QByteArray("Radio"));
        QVERIFY(connection.header("missing").isNull());
    }

    void followsRedirects()
    {
        StreamPeer peer;
        peer.reply("/a", {"HTTP/1.1 301 Moved\r\nLocation: /b\r\n\r\n"});
        peer.reply("/b",
                   {"HTTP/1.1 302 Found\r\nLocation: " + peer.url(QStringLiteral("/c")).toEncoded() + "\r\n\r\n"});
        peer.reply("/c", {"ICY 200 OK\r\n\r\naudio"});
        StreamConnection connection;
        const Outcome outcome = run(connection, peer.url(QStringLiteral("/a")));
        QCOMPARE(outcome.body, QByteArray("audio"));
        QCOMPARE(peer.paths, (QList<QByteArray>{"/a", "/b", "/c"}));
        QCOMPARE(connection.url(), peer.url(QStringLiteral("/c")));
        QVERIFY(peer.requests.last().contains("Icy-MetaData: 1"));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("redirect loop") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /s\r\n\r\n")
                                       << QStringLiteral("too many redirects");
        QTest::newRow("redirect to another scheme")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n")
            << QStringLiteral("redirect to an unsupported address");
        QTest::newRow("garbage status") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n")
                                        << QStringLiteral("malformed status line");
        QTest::newRow("no head at all") << QByteArray("ICY 200 OK\r\n")
                                        << QStringLiteral("connection closed before a response");
        QTest::newRow("endless head") << QByteArray("ICY 200 OK\r\nX: " + QByteArray(100 * 1024, 'h'))
                                      << QStringLiteral("response head too large");
        QTest::newRow("short body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
                                    << QStringLiteral("connection closed before the end of the body");
        QTest::newRow("huge chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                       "fffffffffffffffffffff\r\nabc")
                                         << QStringLiteral("malformed chunked body");
        QTest::newRow("bad length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n")
                                    << QStringLiteral("malformed Content-Length");
    }
    void failures()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        StreamPeer peer;
        peer.reply("/s", {reply});
        StreamConnection connection;
        const Outcome outcome = run(connection, peer.url(QStringLiteral("/s")));
        QCOMPARE(outcome.error, error);
        QVERIFY(!outcome.finished);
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
        QVERIFY(!outcome.error.isEmpty());
    }

    void closeAbandonsSilently()
    {
        StreamPeer peer;
        peer.reply("/s", {"ICY 200 OK\r\n\r\n" + QByteArray(1000, 'a'), false});
        StreamConnection connection;
        QSignalSpy data(&connection, &StreamConnection::bodyData);
        QSignalSpy finished(&connection, &StreamConnection::finished);
        QSignalSpy failed(&connection, &StreamConnection::failed);
        connection.open(peer.url(QStringLiteral("/s")));
        QVERIFY(data.wait(5000));
        connection.close();
        connection.close();
        QTRY_COMPARE(peer.openConnections, 0);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(failed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStreamConnection)
#include "tst_streamconnection.moc"
