// The server's own stream client for stations, against the server library directly: the status lines and body
// framings stream servers use, malformed heads it must refuse within its limits, redirects through http and https
// (each hop judged by the fetcher's address rules), cancel() from another thread; and the ICY reader and title
// decoding behind mirrors.
#include "server/core/textcodec.h"
#include "server/net/outboundfetcher.h"
#include "server/net/stationsource.h"

#include "support/scriptedhttppeer.h"
#include "support/tlsredirectpeer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

using namespace mirelune;

namespace {

// One read() on its own thread, so that the test's peers keep running on the event loop meanwhile.
struct Reading {
    // Held by pointer because the source can only be built in the constructor's body, once the URL
    // has been parsed.
    std::unique_ptr<StationSource> source;
    // Starts out empty and is assigned last in the constructor, so the members declared below it
    // exist before the thread writes to them.
    std::thread thread;
    // Set by the thread as its last step: once a test sees true, error, reply and body no longer
    // change and can be read without a lock.
    std::atomic<bool> done = false;
    std::string error;
    // Stays empty when no head was handed on, which is how the tests tell a refused head from a
    // failure in the body.
    std::optional<StationReply> reply;
    std::string body;

    // The URL must be one that parseStationUrl accepts, as the result is dereferenced straight
    // away. Each test declares its fetcher before its Reading, so the fetcher is destroyed only
    // after the thread has been joined.
    Reading(const std::string &url, const OutboundFetcher &fetcher, std::size_t stopAfter = 0)
    {
        std::string parseError;
        const auto parsed = parseStationUrl(url, parseError);
        source = std::make_unique<StationSource>(*parsed, fetcher);
        thread = std::thread([this, stopAfter] {
            error = source->read(
                true,
                [this](const StationReply &r) {
                    reply = r;
                    return true;
                },
                [this, stopAfter](const char *data, std::size_t size) {
                    body.append(data, size);
                    // With stopAfter 0 the answer is always to go on. Otherwise it turns false
                    // once the body holds that many bytes; a piece is appended whole first, so the
                    // body may end up longer than stopAfter.
                    return stopAfter == 0 || body.size() < stopAfter;
                });
            done = true;
        });
    }
    // A failed check returns from the test while the read may still be waiting for its peer.
    // Cancelling first lets the join finish soon, and destroying a std::thread that was not joined
    // would call std::terminate.
    ~Reading()
    {
        source->cancel();
        thread.join();
    }
    // The thread's lambda holds this object's address, so the object must stay where it is.
    // Deleting the copies rules out the implicit moves too.
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;
};

OutboundFetcher onlyLoopback(const QString &caFile = {})
{
    FetchPolicy policy;
    policy.allowedAddresses = {"127.0.0.1"};
    policy.caFile = caFile.toStdString();
    return OutboundFetcher(policy);
}

std::string at(const ScriptedHttpPeer &peer, const char *path)
{
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// The bytes go out as given and the connection closes after them. That close ends a body sent
// without a length, and cuts off the answers that are incomplete on purpose.
ScriptedReply raw(const QByteArray &bytes)
{
    ScriptedReply reply;
    reply.raw = bytes;
    reply.closeAfterReply = true;
    return reply;
}

} // namespace

// Qt Test calls a function once for each row its _data partner adds. The network tests build new
// peers, fetcher and Reading in every call, so no row sees the requests of another.
class TestServerStationSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Peers here hang up on the client at will; a write to them must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
    }

    // The status column holds what reached the head callback: 0 when the head was refused, 200
    // together with an error when the head was accepted and the body failed later.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // part of the error text; empty when the read must succeed

        QTest::newRow("HTTP/1.0 until close") << QByteArray("HTTP/1.0 200 OK\r\nicy-metaint: 8\r\n\r\nabcdef") << 200
                                              << QByteArray("abcdef") << QString();
        // Six bytes follow the head but the length says 3, so "def" must not reach the body.
        QTest::newRow("HTTP/1.1 with a length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nicy-metaint: 8\r\n\r\nabcdef") << 200
            << QByteArray("abc") << QString();
        QTest::newRow("ICY") << QByteArray("ICY 200 OK\r\nicy-metaint: 8\r\nicy-name: Old\r\n\r\nabcdef") << 200
                             << QByteArray("abcdef") << QString();
        QTest::newRow("ICY with bare line feeds")
            << QByteArray("ICY 200 OK\nicy-metaint: 8\n\nabc") << 200 << QByteArray("abc") << QString();
        QTest::newRow("ICY without a reason")
            << QByteArray("ICY 200\r\nicy-metaint:8\r\n\r\nxyz") << 200 << QByteArray("xyz") << QString();
        // The value stands alone on the continuation line and must still read back as "8".
        QTest::newRow("folded header") << QByteArray("HTTP/1.0 200 OK\r\nicy-metaint:\r\n 8\r\n\r\nz") << 200
                                       << QByteArray("z") << QString();
        // Chunk sizes are hexadecimal: 3, 4 and A make 3 + 4 + 10 = 17 bytes. The extension after
        // the semicolon and the X-Tail trailer must not show up in the body. It also runs past the
        // metaint of 8 undivided: read() does not take titles out.
        QTest::newRow("chunked") << QByteArray(
                                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nicy-metaint: 8\r\n\r\n"
                                        "3\r\nabc\r\n4;name=x\r\ndefg\r\nA\r\n0123456789\r\n0\r\nX-Tail: 1\r\n\r\n")
                                 << 200 << QByteArray("abcdefg0123456789") << QString();
        QTest::newRow("ICY chunked") << QByteArray("ICY 200 OK\r\nTransfer-Encoding: Chunked\r\nicy-metaint: 8\r\n\r\n"
                                                   "2\r\nab\r\n0\r\n\r\n")
                                     << 200 << QByteArray("ab") << QString();
        // A 404 is a complete answer, not a failed read, so the error stays empty.
        QTest::newRow("error status reaches the caller")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone") << 404 << QByteArray("gone")
            << QString();

        QTest::newRow("neither HTTP nor ICY")
            << QByteArray("SOURCE 200 OK\r\n\r\nabc") << 0 << QByteArray() << u"neither HTTP nor ICY"_qs;
        QTest::newRow("HTTP/2 line") << QByteArray("HTTP/2 200\r\n\r\nabc") << 0 << QByteArray()
                                     << u"neither HTTP nor ICY"_qs;
        QTest::newRow("status not a number")
            << QByteArray("ICY 2x0 OK\r\n\r\nabc") << 0 << QByteArray() << u"neither HTTP nor ICY"_qs;
        QTest::newRow("status too long") << QByteArray("HTTP/1.1 2000 OK\r\n\r\nabc") << 0 << QByteArray()
                                         << u"neither HTTP nor ICY"_qs;
        QTest::newRow("header without a colon")
            << QByteArray("ICY 200 OK\r\nicy-name Old\r\n\r\nabc") << 0 << QByteArray() << u"malformed header"_qs;
        QTest::newRow("header name with a space")
            << QByteArray("ICY 200 OK\r\nicy name: Old\r\n\r\nabc") << 0 << QByteArray() << u"malformed header"_qs;
        QTest::newRow("overlong header line")
            << QByteArray("ICY 200 OK\r\nicy-name: " + QByteArray(9000, 'a') + "\r\n\r\nabc") << 0 << QByteArray()
            << u"overlong header line"_qs;
        QByteArray many = "HTTP/1.0 200 OK\r\n";
        // The <= makes one header more than the limit: x-0 to x-100, 101 in all, given the 100
        // that the expected message names.
        for (int i = 0; i <= StationSource::kMaxHeaders; ++i)
            many += "x-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("too many headers")
            << QByteArray(many + "\r\nabc") << 0 << QByteArray() << u"more than 100 headers"_qs;
        QByteArray large = "HTTP/1.0 200 OK\r\n";
        // 90 headers stay under the count limit and lines of about 800 bytes under the line limit,
        // so it is the total of some 72,000 bytes that gets refused.
        for (int i = 0; i < 90; ++i)
            large += "x-" + QByteArray::number(i) + ": " + QByteArray(800, 'v') + "\r\n";
        QTest::newRow("too many header bytes")
            << QByteArray(large + "\r\nabc") << 0 << QByteArray() << u"too many header bytes"_qs;
        // The close comes before the empty line that ends a head, so no reply may be handed on.
        QTest::newRow("head cut off") << QByteArray("ICY 200 OK\r\nicy-name: Old") << 0 << QByteArray()
                                      << u"could not be reached"_qs;
        QTest::newRow("chunk size not hex")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n") << 200
            << QByteArray() << u"malformed chunk"_qs;
        // Two bytes are taken as announced, then "c" stands where the chunk's line end belongs.
        // What was read before that stays in the body.
        QTest::newRow("chunk longer than said")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n") << 200
            << QByteArray("ab") << u"malformed chunk"_qs;
        // The chunk promises 9 bytes and 3 arrive; they are handed on without waiting for the
        // rest.
        QTest::newRow("chunked body cut off")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc") << 200 << QByteArray("abc")
            << u"could not be reached"_qs;
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        ScriptedHttpPeer peer;
        peer.route("GET", u"/live"_qs, raw(answer));
        const OutboundFetcher fetcher = onlyLoopback();
        Reading reading(at(peer, "/live"), fetcher);
        // The wait runs the event loop, which the peer needs in order to answer. 20 s is longer
        // than the 15 s read timeout, so a stalled read reports its own error before the test
        // gives up.
        QTRY_VERIFY_WITH_TIMEOUT(reading.done, 20000);
        QVERIFY(peer.waitForRequests(1));
        const RecordedRequest &request = peer.requests().first();
        QCOMPARE(request.header("icy-metadata").value_or(QByteArray()), QByteArray("1"));
        QCOMPARE(request.header("host").value_or(QByteArray()),
                 QByteArray("127.0.0.1:") + QByteArray::number(peer.port()));
        if (error.isEmpty())
            QVERIFY2(reading.error.empty(), reading.error.c_str());
        else
            QVERIFY2(QString::fromStdString(reading.error).contains(error), reading.error.c_str());
        QCOMPARE(reading.reply ? reading.reply->status : 0, status);
        QCOMPARE(QByteArray::fromStdString(reading.body), body);
        // Sent in lower case and asked for in capitals, so header() has to ignore case. The 404
        // row carries no icy-metaint to compare.
        if (status == 200 && error.isEmpty())
            QCOMPARE(reading.reply->header("ICY-METAINT"), std::string("8"));
    }

    void redirectsAreFollowedThroughHttpAndHttps_data()
    {
        QTest::addColumn<QString>("firstHop"); // where /start sends the listener; %1 the TLS peer's port
        QTest::addColumn<int>("tlsRequests");
        QTest::newRow("http, http, http") << u"/middle"_qs << 0;
        QTest::newRow("http, https, http") << u"https://127.0.0.1:%1/end"_qs << 1;
    }
    void redirectsAreFollowedThroughHttpAndHttps()
    {
        QFETCH(QString, firstHop);
        QFETCH(int, tlsRequests);
        ScriptedHttpPeer peer;
        TlsRedirectPeer tls;
        // The TLS peer must be running before the routes are written, because its port goes into
        // the Location of /start.
        QVERIFY2(tls.start(peer.port()), qPrintable(tls.error()));
        peer.route("GET", u"/start"_qs,
                   raw("HTTP/1.1 302 Found\r\nLocation: " +
                       QString(firstHop).replace(u"%1"_qs, QString::number(tls.port())).toUtf8() +
                       "\r\nContent-Length: 0\r\n\r\n"));
        // An ICY status line with a relative Location: /end has to be resolved against the address
        // of this hop.
        peer.route("GET", u"/middle"_qs, raw("ICY 301 Moved\r\nLocation: /end\r\n\r\n"));
        peer.route("GET", u"/end"_qs, raw("ICY 200 OK\r\nicy-metaint: 8\r\n\r\naudio"));
        const OutboundFetcher fetcher = onlyLoopback(tls.caFile());
        Reading reading(at(peer, "/start"), fetcher);
        QTRY_VERIFY_WITH_TIMEOUT(reading.done, 20000);
        QVERIFY2(reading.error.empty(), reading.error.c_str());
        QCOMPARE(reading.reply->status, 200);
        QCOMPARE(reading.body, std::string("audio"));
        // 1 shows that the https hop was really taken, 0 that the plain chain never touched the
        // TLS peer.
        QCOMPARE(tls.targets().size(), tlsRequests);
        QCOMPARE(peer.requests().last().path, u"/end"_qs);
    }

    void redirectFailures_data()
    {
        QTest::addColumn<QByteArray>("location"); // %1 the TLS peer's port
        QTest::addColumn<QString>("caFile");      // "tls" for the TLS peer's certificate
        QTest::addColumn<QString>("error");
        QTest::newRow("to a refused address")
            << QByteArray("http://127.0.0.2:9/x") << QString() << u"127.0.0.2 is a loopback address"_qs;
        QTest::newRow("to an unusable address")
            << QByteArray("ftp://127.0.0.1/x") << QString() << u"redirects to an unusable address"_qs;
        // /start points to itself, so it takes the hop limit to end this.
        QTest::newRow("in a loop") << QByteArray("/start") << QString() << u"redirects more than 5 times"_qs;
        QTest::newRow("to an untrusted certificate")
            << QByteArray("https://127.0.0.1:%1/end") << QString() << u"certificate is not trusted"_qs;
    }
    void redirectFailures()
    {
        QFETCH(QByteArray, location);
        QFETCH(QString, caFile);
        QFETCH(QString, error);
        ScriptedHttpPeer peer;
        TlsRedirectPeer tls;
        QVERIFY2(tls.start(peer.port()), qPrintable(tls.error()));
        peer.route("GET", u"/start"_qs,
                   raw("HTTP/1.1 302 Found\r\nLocation: " +
                       QByteArray(location).replace("%1", QByteArray::number(tls.port())) +
                       "\r\nContent-Length: 0\r\n\r\n"));
        const OutboundFetcher fetcher = onlyLoopback(caFile);
        Reading reading(at(peer, "/start"), fetcher);
        QTRY_VERIFY_WITH_TIMEOUT(reading.done, 20000);
        QVERIFY2(QString::fromStdString(reading.error).contains(error), reading.error.c_str());
        // The peer did answer with a 302, but a redirect's head is not passed to the callback.
        QVERIFY(!reading.reply);
        // With an untrusted certificate the handshake has to fail before a request goes out over
        // TLS.
        QVERIFY(tls.targets().isEmpty());
    }

    void cancelEndsAReadFromAnotherThread()
    {
        // The head and a little audio, then silence with the connection left open.
        QTcpServer station;
        QVERIFY(station.listen(QHostAddress::LocalHost));
        // No length is sent and the socket is not closed here, so the body has no end and the read
        // waits for more.
        connect(&station, &QTcpServer::newConnection, &station, [&station] {
            QTcpSocket *socket = station.nextPendingConnection();
            socket->write("ICY 200 OK\r\nicy-metaint: 8\r\n\r\nabc");
        });
        const OutboundFetcher fetcher = onlyLoopback();
        Reading reading("http://127.0.0.1:" + std::to_string(station.serverPort()) + "/stalled", fetcher);
        QTRY_COMPARE_WITH_TIMEOUT(QByteArray::fromStdString(reading.body), QByteArray("abc"), 20000);
        // The read must still be waiting at this point, or the cancel below would prove nothing.
        QVERIFY(!reading.done);
        reading.source->cancel();
        // Well inside the 15 s read timeout: the cancel, not the timeout, ended it.
        QTRY_VERIFY_WITH_TIMEOUT(reading.done, 2000);
        // A cancelled read counts as ended, not as failed. The destructor of Reading calls
        // cancel() again after this, so a repeated call has to be harmless.
        QVERIFY2(reading.error.empty(), reading.error.c_str());
    }

    void icyReaderKeepsAudioAndTitles_data()
    {
        QTest::addColumn<int>("metaint");
        QTest::addColumn<int>("chunk");
        // The sizes make audio runs and title blocks fall differently on the pieces. At metaint
        // 16000 the stream has 4 * 16000 + 68 = 64068 bytes and fits into one piece of 65536; at
        // 200000 a single run takes 200 pieces of 1000.
        for (const int metaint : {16000, 100000, 200000})
            for (const int chunk : {1000, 65536, 300000})
                QTest::newRow(qPrintable(u"metaint %1, chunks of %2"_qs.arg(metaint).arg(chunk))) << metaint << chunk;
    }
    void icyReaderKeepsAudioAndTitles()
    {
        QFETCH(int, metaint);
        QFETCH(int, chunk);
        // Blocks: a title, two empty ones (length byte 0), another title.
        const auto block = [](const std::string &text) {
            // Pads with zero bytes to a multiple of 16. "StreamTitle='One';" has 18 bytes, so 14
            // are added and the length byte becomes 32 / 16 = 2. The outer % 16 adds nothing when
            // the text already fits.
            std::string padded = text + std::string((16 - text.size() % 16) % 16, '\0');
            return static_cast<char>(padded.size() / 16) + padded;
        };
        const std::string blocks[] = {block("StreamTitle='One';"), std::string(1, '\0'), std::string(1, '\0'),
                                      block("StreamTitle='Two';StreamUrl='';")};
        std::string stream, expectedAudio;
        // Counts on from one run to the next. No piece size or metaint used here is a multiple of
        // 251, so a run or piece that is lost or doubled shows up in the comparison.
        int n = 0;
        for (const std::string &b : blocks) {
            std::string run(static_cast<std::size_t>(metaint), '\0');
            for (char &c : run)
                c = static_cast<char>(n++ % 251);
            stream += run + b;
            expectedAudio += run;
        }
        IcyReader reader(static_cast<std::size_t>(metaint));
        std::string audio;
        std::vector<std::string> titles;
        // The reader has to keep its place in the stream between calls and append to audio, not
        // replace it. The last piece is whatever remains.
        for (std::size_t i = 0; i < stream.size(); i += static_cast<std::size_t>(chunk))
            reader.feed(stream.data() + i, std::min<std::size_t>(static_cast<std::size_t>(chunk), stream.size() - i),
                        audio, [&](const std::string &title) { titles.push_back(title); });
        // The two empty blocks mean that the title is unchanged and must not be reported.
        QCOMPARE(titles, (std::vector<std::string>{"One", "Two"}));
        QVERIFY(audio == expectedAudio);
    }

    // Valid UTF-8 is kept as it is; anything else is read as windows-1252, one character for each
    // byte.
    void stationTextBecomesUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("Plain - Title") << u"Plain - Title"_qs;
        QTest::newRow("utf-8 kept") << QByteArray("Bj\xc3\xb6rk \xe2\x80\x93 J\xc3\xb3ga") << u"Björk – Jóga"_qs;
        QTest::newRow("latin-1") << QByteArray("Caf\xe9 Na\xefve \x96 S\xf8rensen") << u"Café Naïve – Sørensen"_qs;
        // 0x81 has no character in windows-1252 and becomes U+FFFD.
        QTest::newRow("windows-1252 range") << QByteArray("\x80\x85\x99\x81") << u"€…™\uFFFD"_qs;
        // The lone 0xC3 makes the whole text invalid as UTF-8, so it is read as windows-1252,
        // where 0xC3 is Ã.
        QTest::newRow("cut utf-8") << QByteArray("Bj\xc3") << u"BjÃ"_qs;
        QTest::newRow("overlong utf-8") << QByteArray("\xc0\xaf") << u"À¯"_qs;
        QTest::newRow("utf-16 surrogate in utf-8") << QByteArray("\xed\xa0\x80") << u"í\u00A0€"_qs;
    }
    void stationTextBecomesUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const std::string utf8 = utf8FromStationText(bytes.toStdString());
        // Checked separately because fromStdString quietly turns bad bytes into U+FFFD, which one
        // row even expects.
        QVERIFY(isValidUtf8(utf8));
        QCOMPARE(QString::fromStdString(utf8), text);
    }

    void titlesCanBeSentInWindows1252()
    {
        // A character with no place in windows-1252 becomes one question mark: two for 日本, though
        // it takes six bytes in UTF-8.
        QCOMPARE(QByteArray::fromStdString(windows1252FromUtf8("Café Naïve – Sørensen € 日本")),
                 QByteArray("Caf\xe9 Na\xefve \x96 S\xf8rensen \x80 ??"));
    }
};

// The peers and the waits need an event loop but no window system, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(TestServerStationSource)
#include "tst_serverstationsource.moc"
