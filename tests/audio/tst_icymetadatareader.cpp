/*
 * Drives the ICY title reader over real local connections against a scripted peer that answers
 * each path with prepared bytes. A test registers its replies, attaches signal spies, and only
 * then opens the stream, because titles and the closing signal arrive later through the event
 * loop. Failures are checked through the info line the reader logs and through the closing signal,
 * which is expected after errors as well as after a normal end. The last test covers reuse of one
 * reader and closing by the caller.
 */
#include "services/icymetadatareader.h"

#include "streampeer.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Flattens the spy's recorded emissions into their first argument, in order of arrival, so that
// order and repeats are compared too.
QStringList titlesOf(const QSignalSpy &spy)
{
    QStringList titles;
    for (const QList<QVariant> &args : spy)
        titles.append(args.at(0).toString());
    return titles;
}

} // namespace

class TestIcyMetadataReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsTitlesFromEveryResponseForm_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // Four metadata blocks at an interval of 16 bytes that must yield just two titles: the
        // empty block and the repeated 'First' emit nothing, and the StreamUrl field must not leak
        // into the last title.
        const QByteArray body = icyStreamBody(
            16, {"StreamTitle='First';", "", "StreamTitle='First';", "StreamTitle='Zweiter \xc3\xa4';StreamUrl='';"});
        QTest::newRow("ICY status line") << QByteArray("ICY 200 OK\r\nicy-metaint:16\r\n\r\n" + body);
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\nIcy-MetaInt: 16\r\n\r\n" + body);
        // Chunk framing has to be removed before the 16 audio bytes are counted; counted as audio,
        // the size lines would shift the place where the next metadata block is looked for.
        QTest::newRow("chunked across blocks") << QByteArray(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nicy-metaint: 16\r\n\r\n" + chunked(body, 5));
        QTest::newRow("ICY and chunked") << QByteArray(
            "ICY 200 OK\r\nTransfer-Encoding: chunked\r\nicy-metaint: 16\r\n\r\n" + chunked(body, 7));
        // The same titles from an older server that writes Latin-1, and with intervals beyond 64 KiB.
        QTest::newRow("latin-1 title") << QByteArray(
            "ICY 200 OK\r\nicy-metaint:16\r\n\r\n" +
            icyStreamBody(16, {"StreamTitle='First';", "", "StreamTitle='Zweiter \xe4';StreamUrl='';"}));
        for (const int metaint : {100000, 200000})
            QTest::addRow("metaint %d", metaint)
                << QByteArray("ICY 200 OK\r\nicy-metaint: " + QByteArray::number(metaint) + "\r\n\r\n" +
                              icyStreamBody(metaint, {"StreamTitle='First';", "", "StreamTitle='Zweiter \xc3\xa4';"}));
    }
    // Waits for the close, not for a number of titles, so that a surplus title would also be
    // caught by the exact list comparison.
    void readsTitlesFromEveryResponseForm()
    {
        QFETCH(QByteArray, reply);
        StreamPeer peer;
        peer.reply("/live", {reply});
        IcyMetadataReader reader;
        QSignalSpy titles(&reader, &IcyMetadataReader::titleReceived);
        QSignalSpy closed(&reader, &IcyMetadataReader::streamClosed);
        reader.titleStream(peer.url(u"/live"_s));
        QVERIFY(closed.wait(5000));
        QCOMPARE(titlesOf(titles), (QStringList{u"First"_s, u"Zweiter ä"_s}));
        QCOMPARE(closed.count(), 1);
        // The added line break lets the match work even if the header is the last line recorded;
        // the leading one ties it to the start of a line.
        QVERIFY(QByteArray(peer.requests.first() + "\r\n").contains("\r\nIcy-MetaData: 1\r\n"));
        QVERIFY(!reader.isOpen());
    }

    // The Location is a bare path, so it must be resolved against the first URL. The recorded
    // paths prove that both requests reached the peer, in this order.
    void followsARedirectToTheStream()
    {
        StreamPeer peer;
        peer.reply("/pls", {"HTTP/1.1 302 Found\r\nLocation: /live\r\n\r\n"});
        peer.reply("/live", {"ICY 200 OK\r\nicy-metaint: 8\r\n\r\n" + icyStreamBody(8, {"StreamTitle='T';"})});
        IcyMetadataReader reader;
        QSignalSpy titles(&reader, &IcyMetadataReader::titleReceived);
        reader.titleStream(peer.url(u"/pls"_s));
        QTRY_COMPARE_WITH_TIMEOUT(titlesOf(titles), QStringList{u"T"_s}, 5000);
        QCOMPARE(peer.paths, (QList<QByteArray>{"/pls", "/live"}));
    }

    void endsWithoutTitles_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("line");
        // The body holds title text, but without an interval there is no telling audio from
        // metadata, so no title may come out of it.
        QTest::newRow("no icy-metaint") << QByteArray("HTTP/1.0 200 OK\r\n\r\nStreamTitle='x';")
                                        << u"^IcyMetadataReader: server does not support ICY metadata$"_s;
        // The number must be valid as a whole; reading the leading 16 and ignoring the rest would
        // accept this header.
        QTest::newRow("not a number") << QByteArray("ICY 200 OK\r\nicy-metaint: 16k\r\n\r\n")
                                      << u"^IcyMetadataReader: connect error: "_s;
        // The body would be a valid block if an interval of 0 were accepted: length byte 1 means
        // 16 bytes, exactly the length of StreamTitle='x'; and the title count below would no
        // longer be 0.
        QTest::newRow("zero") << QByteArray("ICY 200 OK\r\nicy-metaint: 0\r\n\r\n\x01StreamTitle='x';")
                              << u"^IcyMetadataReader: connect error: "_s;
        QTest::newRow("absurd") << QByteArray("ICY 200 OK\r\nicy-metaint: 99999999999999\r\n\r\n")
                                << u"^IcyMetadataReader: connect error: "_s;
        QTest::newRow("garbage status") << QByteArray("\x16\x03\x01garbage\r\n\r\n")
                                        << u"^IcyMetadataReader: connect error: malformed status line$"_s;
        // The headers are fine, so this is a stream error and not a connect error: 4 of the 1000
        // announced bytes arrive, filling one interval, and then the connection ends.
        QTest::newRow("body cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nicy-metaint: 4\r\nContent-Length: 1000\r\n\r\naaaa")
            << u"^IcyMetadataReader: stream error: connection closed before the end of the body$"_s;
    }
    void endsWithoutTitles()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, line);
        StreamPeer peer;
        peer.reply("/live", {reply});
        IcyMetadataReader reader;
        QSignalSpy titles(&reader, &IcyMetadataReader::titleReceived);
        QSignalSpy closed(&reader, &IcyMetadataReader::streamClosed);
        // Registered before the stream opens, and an assertion in itself: QTest fails the test if
        // the expected message never appears.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(line));
        reader.titleStream(peer.url(u"/live"_s));
        QVERIFY(closed.wait(5000));
        QCOMPARE(titles.count(), 0);
    }

    void unreachableServerIsAConnectError()
    {
        IcyMetadataReader reader;
        QSignalSpy closed(&reader, &IcyMetadataReader::streamClosed);
        // The pattern asks only for some text after the prefix, since the wording of a refused
        // connection varies by system.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^IcyMetadataReader: connect error: .+"_s));
        reader.titleStream(QUrl(u"http://127.0.0.1:1/live"_s));
        QVERIFY(closed.wait(5000));
    }

    void closeEndsTheStreamOnceAndANewStreamStartsOver()
    {
        StreamPeer peer;
        // The server keeps the connection open: only close() can end it.
        peer.reply("/a", {"ICY 200 OK\r\nicy-metaint: 4\r\n\r\n" + icyStreamBody(4, {"StreamTitle='A';"}), false});
        // The same title as on the first path, on purpose: if the reader still remembered 'A', it
        // would drop this one as a repeat and the wait below would time out.
        peer.reply("/b", {"ICY 200 OK\r\nicy-metaint: 4\r\n\r\n" + icyStreamBody(4, {"StreamTitle='A';"}), false});
        IcyMetadataReader reader;
        QSignalSpy titles(&reader, &IcyMetadataReader::titleReceived);
        QSignalSpy closed(&reader, &IcyMetadataReader::streamClosed);
        reader.titleStream(peer.url(u"/a"_s));
        QVERIFY(titles.wait(5000));
        // A new stream on the same reader: the old connection goes, the parser forgets the last title.
        reader.titleStream(peer.url(u"/b"_s));
        // Checked with no event loop in between, so the first stream's closing signal must be
        // emitted inside the titleStream() call itself.
        QCOMPARE(closed.count(), 1);
        QVERIFY(titles.wait(5000));
        QCOMPARE(titlesOf(titles), (QStringList{u"A"_s, u"A"_s}));
        reader.close();
        // A second close with nothing open must stay silent: the total is 2, one for each stream.
        reader.close();
        QCOMPARE(closed.count(), 2);
        // The peer notices a disconnect only when events are processed, hence the polling. Zero
        // also shows that the first connection was dropped when the stream was replaced.
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections, 0, 5000);
    }
};

QTEST_GUILESS_MAIN(TestIcyMetadataReader)
#include "tst_icymetadatareader.moc"
