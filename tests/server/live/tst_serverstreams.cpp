// End-to-end tests of the live test stations of mirelune-server: formats, ICY titles, chained Ogg streams (their
// titles in comment headers, never ICY), real-time pacing and the misbehaviours that tests can ask for.
#include "server/live/streamroutes.h"
#include "support/rawhttpstream.h"
#include "support/serverlauncher.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

struct IcySplit {
    QByteArray audio;
    QStringList titles;     // every non-empty block's title, in order
    QList<int> titleBlocks; // where they came: block n follows n * metaint bytes of audio
    bool ok = true;
};

IcySplit splitIcy(const QByteArray &body, int metaint)
{
    IcySplit out;
    static const QRegularExpression title(QStringLiteral("StreamTitle='(.*?)';"));
    qsizetype at = 0;
    int blocks = 0;
    while (at + metaint < body.size()) {
        out.audio += body.mid(at, metaint);
        ++blocks;
        at += metaint;
        const int length = static_cast<unsigned char>(body[at]) * 16;
        if (at + 1 + length > body.size())
            break;
        if (length > 0) {
            const QByteArray block = body.mid(at + 1, length);
            const auto match = title.match(QString::fromUtf8(block));
            if (!match.hasMatch() || block.size() % 16 != 0) {
                out.ok = false;
            } else {
                out.titles << match.captured(1);
                out.titleBlocks << blocks;
            }
        }
        at += 1 + length;
    }
    return out;
}

struct OggPage {
    quint8 flags = 0;
    qint64 granule = 0;
    quint32 serial = 0;
    quint32 sequence = 0;
    QByteArray header;
    QByteArray body;
};

// The pages of an Ogg stream as libogg finds them, each with a checked CRC. `clean` tells whether the data held
// nothing else: no junk, no page with a wrong checksum (an unfinished page at the end is fine).
QList<OggPage> oggPages(const QByteArray &data, bool *clean = nullptr)
{
    QList<OggPage> pages;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *buffer = ogg_sync_buffer(&sync, data.size());
    std::memcpy(buffer, data.constData(), static_cast<std::size_t>(data.size()));
    ogg_sync_wrote(&sync, data.size());
    bool ok = true;
    ogg_page raw;
    int result = 0;
    while ((result = ogg_sync_pageout(&sync, &raw)) != 0) {
        if (result < 0) {
            ok = false;
            continue;
        }
        OggPage page;
        page.flags = static_cast<quint8>((ogg_page_continued(&raw) ? 0x01 : 0) | (ogg_page_bos(&raw) ? 0x02 : 0) |
                                         (ogg_page_eos(&raw) ? 0x04 : 0));
        page.granule = ogg_page_granulepos(&raw);
        page.serial = static_cast<quint32>(ogg_page_serialno(&raw));
        page.sequence = static_cast<quint32>(ogg_page_pageno(&raw));
        page.header = QByteArray(reinterpret_cast<const char *>(raw.header), raw.header_len);
        page.body = QByteArray(reinterpret_cast<const char *>(raw.body), raw.body_len);
        pages << page;
    }
    ogg_sync_clear(&sync);
    if (clean)
        *clean = ok;
    return pages;
}

struct ChainComments {
    quint32 serial = 0;
    QByteArray magic; // the comment header's first bytes
    QString title;
    QString artist;
};

// The comment header (packet 1) of every logical stream that starts in `data`, reassembled by libogg.
QList<ChainComments> chainComments(const QByteArray &data)
{
    QList<ChainComments> chains;
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0);
    bool waiting = false;
    for (const OggPage &page : oggPages(data)) {
        if (page.flags & 0x02) {
            ogg_stream_reset_serialno(&stream, static_cast<int>(page.serial));
            waiting = true;
        }
        if (!waiting || page.serial != static_cast<quint32>(stream.serialno))
            continue;
        QByteArray header = page.header;
        QByteArray body = page.body;
        ogg_page raw;
        raw.header = reinterpret_cast<unsigned char *>(header.data());
        raw.header_len = header.size();
        raw.body = reinterpret_cast<unsigned char *>(body.data());
        raw.body_len = body.size();
        if (ogg_stream_pagein(&stream, &raw) != 0)
            continue;
        ogg_packet packet;
        while (waiting && ogg_stream_packetout(&stream, &packet) == 1) {
            if (packet.packetno != 1)
                continue;
            waiting = false;
            const QByteArray bytes(reinterpret_cast<const char *>(packet.packet), packet.bytes);
            ChainComments chain;
            chain.serial = page.serial;
            chain.magic = bytes.left(bytes.startsWith("OpusTags") ? 8 : 7);
            qsizetype at = chain.magic.size();
            const auto le32 = [&](qsizetype where) { return qFromLittleEndian<quint32>(bytes.constData() + where); };
            at += 4 + le32(at);
            const quint32 count = le32(at);
            at += 4;
            for (quint32 i = 0; i < count && at + 4 <= bytes.size(); ++i) {
                const QString comment = QString::fromUtf8(bytes.mid(at + 4, le32(at)));
                at += 4 + le32(at);
                if (comment.startsWith(QLatin1String("TITLE=")))
                    chain.title = comment.mid(6);
                else if (comment.startsWith(QLatin1String("ARTIST=")))
                    chain.artist = comment.mid(7);
            }
            chains << chain;
        }
    }
    ogg_stream_clear(&stream);
    return chains;
}

} // namespace

class TestServerStreams : public QObject {
    Q_OBJECT

private:
    ServerLauncher m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start({QStringLiteral("--title-interval"), QStringLiteral("2")}),
                 qPrintable(m_server.output()));
    }

    void formats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("bitrate");
        QTest::newRow("mp3") << "mp3" << QByteArray("audio/mpeg") << QByteArray("128");
        QTest::newRow("aac") << "aac" << QByteArray("audio/aac") << QByteArray("96");
        QTest::newRow("vorbis") << "vorbis" << QByteArray("application/ogg") << QByteArray("96");
        QTest::newRow("opus") << "opus" << QByteArray("application/ogg") << QByteArray("64");
    }

    void formats()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, bitrate);
        RawHttpStream stream;
        QVERIFY(stream.open(m_server.baseUrl(), QStringLiteral("/stream/") + name));
        QTRY_VERIFY_WITH_TIMEOUT(stream.body.size() >= 8000, 90000); // the first run may encode the programme
        QVERIFY2(stream.statusLine() == "HTTP/1.1 200 OK", stream.statusLine().constData());
        QCOMPARE(stream.header("Content-Type"), contentType);
        QCOMPARE(stream.header("icy-br"), bitrate);
        QVERIFY(stream.header("icy-metaint").isEmpty());
        QVERIFY(stream.header("Content-Length").isEmpty());
        QVERIFY(stream.header("Transfer-Encoding").isEmpty());
        const auto first = static_cast<unsigned char>(stream.body[0]);
        const auto second = static_cast<unsigned char>(stream.body[1]);
        if (name == QLatin1String("mp3")) {
            QVERIFY(first == 0xFF && (second & 0xE0) == 0xE0);
        } else if (name == QLatin1String("aac")) {
            QVERIFY(first == 0xFF && (second & 0xF6) == 0xF0);
        } else {
            bool clean = false;
            const QList<OggPage> pages = oggPages(stream.body, &clean);
            QVERIFY(clean);
            QVERIFY(pages.size() >= 3);
            QCOMPARE(pages.first().flags & 0x02, 0x02);
            QCOMPARE(pages.first().granule, 0);
        }
    }

    void stationNameIsAnnounced()
    {
        const ServerReply top = m_server.request("GET", QStringLiteral("/api/radio/stations/topvote/1"));
        const QJsonObject station = QJsonDocument::fromJson(top.body).array().first().toObject();
        const QUrl url(station.value(QStringLiteral("url_resolved")).toString());
        RawHttpStream stream;
        QVERIFY(stream.open(m_server.baseUrl(), url.path() + QLatin1Char('?') + url.query(QUrl::FullyEncoded)));
        QTRY_VERIFY_WITH_TIMEOUT(stream.headComplete, 60000);
        QCOMPARE(QString::fromUtf8(stream.header("icy-name")), station.value(QStringLiteral("name")).toString());
    }

    void icyTitlesChange()
    {
        RawHttpStream stream;
        QVERIFY(stream.open(m_server.baseUrl(), QStringLiteral("/stream/mp3"), "Icy-MetaData: 1\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(stream.headComplete, 60000);
        const int metaint = stream.header("icy-metaint").toInt();
        QCOMPARE(metaint, 16000);
        // Titles change every two seconds on this server; wait for the second one to arrive.
        QTRY_VERIFY_WITH_TIMEOUT(splitIcy(stream.body, metaint).titles.size() >= 2, 15000);
        const IcySplit split = splitIcy(stream.body, metaint);
        QVERIFY(split.ok);
        QVERIFY(split.titles[0] != split.titles[1]);
        static const QRegularExpression artistSong(QStringLiteral("^.+ \u2013 .+$"));
        QVERIFY2(artistSong.match(split.titles[0]).hasMatch(), qPrintable(split.titles[0]));
        // With the blocks taken out, what remains is a clean MP3 stream.
        QCOMPARE(static_cast<unsigned char>(split.audio[0]), 0xFF);
    }

    void oggChainsRestartWithNewTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("commentMagic");
        QTest::addColumn<bool>("askIcy");
        QTest::newRow("vorbis") << "vorbis" << QByteArray("\x03vorbis") << false;
        QTest::newRow("opus") << "opus" << QByteArray("OpusTags") << false;
        QTest::newRow("vorbis asking for icy") << "vorbis" << QByteArray("\x03vorbis") << true;
        QTest::newRow("opus asking for icy") << "opus" << QByteArray("OpusTags") << true;
    }

    void oggChainsRestartWithNewTitles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, commentMagic);
        QFETCH(bool, askIcy);
        RawHttpStream stream;
        QVERIFY(
            stream.open(m_server.baseUrl(), QStringLiteral("/stream/") + name, askIcy ? "Icy-MetaData: 1\r\n" : ""));
        auto bosCount = [&] {
            int count = 0;
            for (const OggPage &page : oggPages(stream.body))
                count += (page.flags & 0x02) != 0;
            return count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(bosCount() >= 3, 20000);
        // Like a real Icecast Ogg mount: no ICY, whatever the request asked; the body is Ogg pages and nothing else.
        QVERIFY(stream.header("icy-metaint").isEmpty());
        QVERIFY(!stream.body.contains("StreamTitle="));
        bool clean = false;
        const QList<OggPage> pages = oggPages(stream.body, &clean);
        QVERIFY(clean);
        QSet<quint32> serials;
        quint32 expectedSequence = 0;
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const OggPage &page = pages[i];
            if (page.flags & 0x02) {
                QVERIFY(!serials.contains(page.serial));
                serials.insert(page.serial);
                expectedSequence = 0;
                if (i > 0)
                    QCOMPARE(pages[i - 1].flags & 0x04, 0x04); // the previous chain ended properly
                // The identification header is alone on the first page; the comment header starts the second.
                QVERIFY(pages.value(i + 1).body.startsWith(commentMagic));
            } else {
                QCOMPARE(page.serial, pages[i - 1].serial);
            }
            QCOMPARE(page.sequence, expectedSequence++);
            // Granule positions start again with each chain (a few seconds at most into a chain here).
            if (!(page.flags & 0x02) && page.granule > 0)
                QVERIFY(page.granule < 48000LL * 30);
        }
        const QList<ChainComments> chains = chainComments(stream.body);
        QVERIFY(chains.size() >= 3);
        QSet<QString> titles;
        static const QRegularExpression text(QStringLiteral("^\\S.*\\S$"));
        for (const ChainComments &chain : chains) {
            QCOMPARE(chain.magic, commentMagic);
            QVERIFY2(text.match(chain.title).hasMatch(), qPrintable(chain.title));
            QVERIFY2(text.match(chain.artist).hasMatch(), qPrintable(chain.artist));
            titles.insert(chain.artist + QStringLiteral(" \u2013 ") + chain.title);
        }
        // A chain also restarts when the programme loops, possibly with the same title; never all three.
        QVERIFY(titles.size() >= 2);
    }

    void dropAfterClosesTheConnection()
    {
        RawHttpStream stream;
        QSignalSpy closed(&stream.socket, &QTcpSocket::disconnected);
        QVERIFY(stream.open(m_server.baseUrl(), QStringLiteral("/stream/aac?drop_after=5000")));
        QVERIFY(closed.wait(60000));
        QVERIFY(stream.headComplete);
        QCOMPARE(stream.body.size(), 5000);
    }

    void stallAfterKeepsTheConnectionSilent()
    {
        RawHttpStream stream;
        QSignalSpy closed(&stream.socket, &QTcpSocket::disconnected);
        QVERIFY(stream.open(m_server.baseUrl(), QStringLiteral("/stream/mp3?stall_after=3000")));
        QTRY_COMPARE_WITH_TIMEOUT(stream.body.size(), 3000, 60000);
        // The yardstick is a stream opened now: once it has two seconds of audio beyond its start-up burst, the
        // server has been sending for two seconds since the stall began, and the stalled stream would have had
        // its share by then.
        RawHttpStream yardstick;
        QVERIFY(yardstick.open(m_server.baseUrl(), QStringLiteral("/stream/mp3")));
        QTRY_VERIFY_WITH_TIMEOUT(yardstick.body.size() >= (1.5 + 2) * 16000, 60000);
        QCOMPARE(stream.body.size(), 3000);
        QCOMPARE(closed.count(), 0);
        QCOMPARE(stream.socket.state(), QAbstractSocket::ConnectedState);
    }

    void randomDropIntervalsAreFixedBySeedAndOrder_data()
    {
        // Pinned: recorded runs of the drop scripts must meet the same drops with later servers.
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<quint64>("connection");
        QTest::addColumn<double>("shortest");
        QTest::addColumn<double>("longest");
        QTest::addColumn<double>("seconds");
        QTest::newRow("seed 0, first") << quint64(0) << quint64(0) << 5.0 << 20.0 << 14.786727;
        QTest::newRow("seed 1, first") << quint64(1) << quint64(0) << 5.0 << 20.0 << 10.522843;
        QTest::newRow("seed 1, second") << quint64(1) << quint64(1) << 5.0 << 20.0 << 18.710337;
        QTest::newRow("seed 42, hundredth") << quint64(42) << quint64(99) << 5.0 << 20.0 << 13.856776;
        QTest::newRow("wide range") << quint64(7) << quint64(3) << 1.0 << 3600.0 << 1514.631145;
        QTest::newRow("empty range") << quint64(7) << quint64(3) << 9.0 << 9.0 << 9.0;
    }

    void randomDropIntervalsAreFixedBySeedAndOrder()
    {
        QFETCH(quint64, seed);
        QFETCH(quint64, connection);
        QFETCH(double, shortest);
        QFETCH(double, longest);
        QFETCH(double, seconds);
        QVERIFY(std::abs(randomDropSeconds(seed, connection, shortest, longest) - seconds) < 1e-5);
    }

    void randomDropIntervalsCoverTheRange()
    {
        // A run of a hundred drops must see short and long ones, and neighbouring connections and seeds must not
        // repeat each other.
        QSet<int> millis;
        double low = 20, high = 5, sum = 0;
        const int seeds = 20, connections = 100;
        for (quint64 seed = 0; seed < seeds; ++seed) {
            for (quint64 connection = 0; connection < connections; ++connection) {
                const double s = randomDropSeconds(seed, connection, 5, 20);
                QVERIFY2(s >= 5 && s <= 20, qPrintable(QString::number(s)));
                low = std::min(low, s);
                high = std::max(high, s);
                sum += s;
                millis.insert(static_cast<int>(s * 1000));
            }
        }
        QVERIFY2(low < 5.1 && high > 19.9, qPrintable(u"%1 to %2"_s.arg(low).arg(high)));
        QVERIFY(std::abs(sum / (seeds * connections) - 12.5) < 0.5);
        QVERIFY(millis.size() > seeds * connections * 9 / 10);
    }

    void randomDropEndsEachConnectionOnTime()
    {
        // A seed no other test uses, so these are its first two connections.
        const quint64 seed = 90210;
        for (quint64 connection = 0; connection < 2; ++connection) {
            QElapsedTimer sinceRequest;
            sinceRequest.start();
            RawHttpStream stream;
            QSignalSpy closed(&stream.socket, &QTcpSocket::disconnected);
            QVERIFY(stream.open(m_server.baseUrl(), u"/stream/mp3?drop_every=1-3&drop_seed=%1"_s.arg(seed)));
            QVERIFY(closed.wait(60000));
            const double expected = randomDropSeconds(seed, connection, 1, 3);
            QVERIFY(std::abs(stream.header("X-Drop-After-Seconds").toDouble() - expected) < 1e-3);
            const double seconds = sinceRequest.elapsed() / 1000.0;
            // Never before its time; after it only by what a loaded machine adds.
            QVERIFY2(seconds >= expected && seconds < expected + 3,
                     qPrintable(u"closed after %1 s, due after %2 s"_s.arg(seconds).arg(expected)));
            // Real time, not media time: the start-up burst plus the interval at 16,000 bytes a second.
            QVERIFY2(stream.body.size() > 16000 && stream.body.size() <= (1.5 + expected + 0.5) * 16000,
                     qPrintable(u"%1 bytes"_s.arg(stream.body.size())));
        }
    }

    void randomDropRefusesMalformedValues_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("no range") << u"drop_every=5"_s;
        QTest::newRow("no upper bound") << u"drop_every=5-"_s;
        QTest::newRow("negative") << u"drop_every=-5-20"_s;
        QTest::newRow("reversed") << u"drop_every=20-5"_s;
        QTest::newRow("zero") << u"drop_every=0-5"_s;
        QTest::newRow("fraction") << u"drop_every=5.5-20"_s;
        QTest::newRow("trailing text") << u"drop_every=5-20s"_s;
        QTest::newRow("over an hour") << u"drop_every=5-3601"_s;
        QTest::newRow("empty") << u"drop_every="_s;
        QTest::newRow("seed not a number") << u"drop_every=5-20&drop_seed=abc"_s;
        QTest::newRow("negative seed") << u"drop_every=5-20&drop_seed=-1"_s;
        QTest::newRow("seed alone") << u"drop_seed=3"_s;
    }

    void randomDropRefusesMalformedValues()
    {
        QFETCH(QString, query);
        const ServerReply reply = m_server.request("GET", u"/stream/opus?"_s + query);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(QJsonDocument::fromJson(reply.body).object().value(u"error"_s).toString().contains(u"drop_"_s));
    }

    void statusOnRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }

    void statusOnRequest()
    {
        QFETCH(int, status);
        const ServerReply reply = m_server.request("GET", QStringLiteral("/stream/mp3?status=%1").arg(status));
        QCOMPARE(reply.status, status);
        QVERIFY(!QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("error")).toString().isEmpty());
    }

    void legacyStatusLine()
    {
        RawHttpStream stream;
        QVERIFY(stream.open(m_server.baseUrl(), QStringLiteral("/stream/mp3?icy_status=1"), "Icy-MetaData: 1\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(stream.headComplete && stream.body.size() > 1000, 60000);
        QCOMPARE(stream.statusLine(), QByteArray("ICY 200 OK"));
        QCOMPARE(stream.header("icy-metaint"), QByteArray("16000"));
    }

    void pacedAtRealTime()
    {
        // The stream carries the server's own clock: its title changes every 2 s of server time, and at 128 kbit/s
        // an ICY block follows every second of audio. Paced at real time, the blocks announcing new titles are two
        // blocks apart. A loaded machine delays when they arrive, not where they are in the stream.
        QElapsedTimer sinceRequest;
        sinceRequest.start();
        RawHttpStream stream;
        QVERIFY(stream.open(m_server.baseUrl(), QStringLiteral("/stream/mp3"), "Icy-MetaData: 1\r\n"));
        // The first block announces the title at the start; four changes follow it.
        QTRY_VERIFY_WITH_TIMEOUT(splitIcy(stream.body, 16000).titleBlocks.size() >= 5, 90000);
        const IcySplit split = splitIcy(stream.body, 16000);
        QVERIFY(split.ok);
        const QList<int> changes = split.titleBlocks.mid(1, 4);
        QString where = QStringLiteral("title changes in blocks");
        for (int block : changes)
            where += QLatin1Char(' ') + QString::number(block);
        // Three title intervals are six seconds of audio; a block either way for where a change falls in a block.
        // Twice as fast would put 12 blocks there, half as fast 3.
        QVERIFY2(std::abs(changes[3] - changes[0] - 6) <= 2, qPrintable(where));
        for (int i = 1; i < changes.size(); ++i)
            QVERIFY2(changes[i] > changes[i - 1], qPrintable(where));

        // Against the test's own clock only a bound that load cannot break: what has arrived was sent after the
        // request, so at most the start-up burst (1.5 s) plus real time, plus a second for block rounding.
        const double seconds = sinceRequest.elapsed() / 1000.0;
        const double received = split.audio.size() / 16000.0;
        QVERIFY2(received <= seconds + 1.5 + 1.0,
                 qPrintable(QStringLiteral("%1 s of audio in %2 s").arg(received).arg(seconds)));
    }

    void unknownStream()
    {
        const ServerReply reply = m_server.request("GET", QStringLiteral("/stream/flac"));
        QCOMPARE(reply.status, 404);
    }
};

QTEST_GUILESS_MAIN(TestServerStreams)
#include "tst_serverstreams.moc"
