// End-to-end tests of the station icons of mirelune-server ("/favicon/..."): the good ones decode, the faulty
// ones are faulty in the way they claim, and the seeded catalogue points at every kind.
#include "support/serverlauncher.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QXmlStreamReader>

#include <sqlite3.h>

using namespace mirelune;

namespace {

// The expected kinds cross the data table as int, which QTest columns take without any metatype
// registration; iconsAreWhatTheyClaim() casts the value back and switches on it. A new kind needs
// a case there, because the switch has no default and would check only the headers.
enum Expect { DecodedPng, Ico, Svg, TruncatedPng, HtmlAsPng, Empty, NotFound };

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);
// qRgb() sets alpha to 255, so comparing a pixel with this value also demands that the pixel is
// opaque.
const QRgb kDisc = qRgb(0xF0, 0xF0, 0xF0);

// The fill of the SVG icon's background rectangle; invalid when the document is not an SVG of that shape.
QColor svgBackground(const QByteArray &svg, QString *rootName = nullptr)
{
    // The first start element is the root: it is reported through rootName but not judged here, so
    // the caller has to compare it. Skipping nothing after the root makes the next call step down
    // into its children. Each child is then skipped whole, so a rect nested inside a group is not
    // seen, and of several direct ones the last wins.
    QXmlStreamReader xml(svg);
    QColor fill;
    bool root = true;
    while (xml.readNextStartElement()) {
        if (root) {
            if (rootName)
                *rootName = xml.name().toString() + QLatin1Char(' ') + xml.namespaceUri().toString();
            root = false;
            continue;
        }
        if (xml.name() == QLatin1String("rect"))
            fill = QColor(xml.attributes().value(QStringLiteral("fill")).toString());
        xml.skipCurrentElement();
    }
    // A parse error ends the loop just as the end of the root does, so a fill found before the
    // error has to be thrown away here.
    return xml.hasError() ? QColor() : fill;
}

// An empty error means that every frame could be reached. A frame that was reached but failed to
// decode sits in the list as a null image without setting error, so the size of each image matters
// too.
struct IcoImages {
    QList<QImage> images;
    QString error;
};

IcoImages readIco(const QByteArray &data)
{
    IcoImages result;
    // The reader only borrows the buffer, so the buffer is declared first and outlives it.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i)) {
            result.error = QStringLiteral("cannot reach image %1").arg(i);
            break;
        }
        result.images << reader.read();
    }
    // With no frames the loop above never runs and would leave an empty list that looks like
    // success; the reader's own message turns it into an error.
    if (count <= 0)
        result.error = reader.errorString();
    return result;
}

// Builds the number from its highest byte down: the bytes 10 00 (hex) give 0, then 0 * 256 + 16 =
// 16. The cast to quint8 keeps a byte of 0x80 or more from being sign-extended over the rest. At
// most four bytes fit, and offset + bytes must lie inside data.
quint32 littleEndian(const QByteArray &data, int offset, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(data.at(offset + i));
    return value;
}

// Every favicon path of the seeded catalogue with how many stations use it.
QHash<QString, int> seededFavicons(const QString &dataDir, QString &error)
{
    QHash<QString, int> paths;
    sqlite3 *db = nullptr;
    const QByteArray file = (dataDir + QStringLiteral("/mirelune.db")).toUtf8();
    sqlite3_stmt *stmt = nullptr;
    // Read-only mode leaves the server's database as it is and makes a missing file an error
    // instead of creating an empty one. The statement is prepared only if the open succeeded, and
    // either failure ends in the same error branch.
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT favicon, count(*) FROM stations GROUP BY favicon", -1, &stmt, nullptr) !=
            SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            paths.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))),
                         sqlite3_column_int(stmt, 1));
    }
    // Both calls accept null, so this also cleans up after a failed open or prepare. The statement
    // goes first, since sqlite3_close() refuses a connection that still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return paths;
}

} // namespace

class TestServerFavicons : public QObject {
    Q_OBJECT

private:
    // One server serves all the tests of this class, so no test may stop it; the test that needs a
    // shutdown starts its own.
    ServerLauncher m_server;

private Q_SLOTS:
    // A failure here makes QTest skip the remaining tests, so they can rely on a running server.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }

    void iconsAreWhatTheyClaim_data()
    {
        // For an ICO, size is that of the second image, the first being fixed at 16 x 16. Kinds
        // that check no size carry an invalid QSize(). The cached column is true only for the
        // icons that are meant to decode.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("expect");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("cached");

        const QByteArray png("image/png"), json("application/json");
        // Numbers run from 0 to 63: this row and the next pin both ends, and the rows further down
        // ask for 64 or more in every format.
        QTest::newRow("png") << "/favicon/0.png" << 200 << png << int(DecodedPng) << QSize(32, 32) << true;
        QTest::newRow("last png") << "/favicon/63.png" << 200 << png << int(DecodedPng) << QSize(32, 32) << true;
        QTest::newRow("png 64") << "/favicon/64/9.png" << 200 << png << int(DecodedPng) << QSize(64, 64) << true;
        QTest::newRow("png 128") << "/favicon/128/17.png" << 200 << png << int(DecodedPng) << QSize(128, 128) << true;
        QTest::newRow("png 256") << "/favicon/256/63.png" << 200 << png << int(DecodedPng) << QSize(256, 256) << true;
        QTest::newRow("huge png") << "/favicon/huge.png" << 200 << png << int(DecodedPng) << QSize(4096, 4096) << true;
        QTest::newRow("ico") << "/favicon/12.ico" << 200 << QByteArray("image/vnd.microsoft.icon") << int(Ico)
                             << QSize(32, 32) << true;
        QTest::newRow("svg") << "/favicon/12.svg" << 200 << QByteArray("image/svg+xml") << int(Svg) << QSize() << true;
        // The faulty icons still answer 200 as image/png, so a client learns of the fault only
        // from the body.
        QTest::newRow("truncated") << "/favicon/broken-truncated.png" << 200 << png << int(TruncatedPng) << QSize()
                                   << false;
        QTest::newRow("html named png") << "/favicon/not-an-image.png" << 200 << png << int(HtmlAsPng) << QSize()
                                        << false;
        QTest::newRow("empty") << "/favicon/empty.png" << 200 << png << int(Empty) << QSize() << false;
        QTest::newRow("missing") << "/favicon/missing.png" << 404 << json << int(NotFound) << QSize() << false;
        QTest::newRow("number past the last") << "/favicon/64.png" << 404 << json << int(NotFound) << QSize() << false;
        // Twenty nines exceed even an unsigned 64-bit integer, whose maximum is about 1.8 * 10^19,
        // so the conversion itself has to fail.
        QTest::newRow("number overflowing")
            << "/favicon/99999999999999999999.png" << 404 << json << int(NotFound) << QSize() << false;
        QTest::newRow("negative number") << "/favicon/-1.png" << 404 << json << int(NotFound) << QSize() << false;
        QTest::newRow("size not served") << "/favicon/48/3.png" << 404 << json << int(NotFound) << QSize() << false;
        // 2^32 + 32: would be 32 if the number wrapped around.
        QTest::newRow("size wrapping") << "/favicon/4294967328/3.png" << 404 << json << int(NotFound) << QSize()
                                       << false;
        QTest::newRow("sized number past the last")
            << "/favicon/64/64.png" << 404 << json << int(NotFound) << QSize() << false;
        QTest::newRow("ico number past the last")
            << "/favicon/64.ico" << 404 << json << int(NotFound) << QSize() << false;
        QTest::newRow("svg number past the last")
            << "/favicon/70.svg" << 404 << json << int(NotFound) << QSize() << false;
        QTest::newRow("slow number past the last")
            << "/favicon/slow/64.png" << 404 << json << int(NotFound) << QSize() << false;
    }

    void iconsAreWhatTheyClaim()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(int, expect);
        QFETCH(QSize, size);
        QFETCH(bool, cached);

        const ServerReply reply = m_server.request("GET", path);
        QCOMPARE(reply.status, status);
        // Only the start is compared, which leaves room for parameters after the type.
        QVERIFY2(reply.header("Content-Type").startsWith(contentType), reply.header("Content-Type").constData());
        // This works both ways: a good icon must carry a max-age, and a faulty or missing one must
        // not start its header with it.
        QCOMPARE(reply.header("Cache-Control").startsWith("max-age="), cached);

        QImage image;
        switch (Expect(expect)) {
        case DecodedPng:
            QVERIFY(reply.body.startsWith(kPngSignature));
            QVERIFY(image.loadFromData(reply.body, "PNG"));
            QCOMPARE(image.size(), size);
            // A coloured square with a light disc in the middle.
            QCOMPARE(image.pixel(size.width() / 2, size.height() / 2), kDisc);
            QVERIFY(image.pixel(0, 0) != kDisc);
            break;
        case Ico: {
            // The header as written: reserved 0, type 1 (icon), two entries, the first 16 x 16 at 32 bits.
            QVERIFY(reply.body.size() > 6 + 2 * 16);
            QCOMPARE(littleEndian(reply.body, 0, 2), 0u);
            QCOMPARE(littleEndian(reply.body, 2, 2), 1u);
            QCOMPARE(littleEndian(reply.body, 4, 2), 2u);
            QCOMPARE(littleEndian(reply.body, 6, 1), 16u);
            QCOMPARE(littleEndian(reply.body, 6 + 6, 2), 32u);
            // Each entry's data lies inside the file; the second is a PNG.
            for (int entry = 0; entry < 2; ++entry) {
                // Within an entry the data length is at byte 8 and the data offset at byte 12. For
                // the second entry that means 6 + 16 + 8 = 30 and 34. Data may not start before
                // byte 38, where the directory ends.
                const quint32 length = littleEndian(reply.body, 6 + 16 * entry + 8, 4);
                const quint32 offset = littleEndian(reply.body, 6 + 16 * entry + 12, 4);
                QVERIFY(offset >= 6 + 2 * 16 && offset + length <= quint32(reply.body.size()));
            }
            QVERIFY(reply.body.mid(littleEndian(reply.body, 6 + 16 + 12, 4)).startsWith(kPngSignature));

            // The raw fields are right at this point; now Qt's own decoder has to agree with them.
            const IcoImages ico = readIco(reply.body);
            QVERIFY2(ico.error.isEmpty(), qPrintable(ico.error));
            QCOMPARE(ico.images.size(), 2);
            QCOMPARE(ico.images[0].size(), QSize(16, 16));
            QCOMPARE(ico.images[1].size(), size);
            for (const QImage &entry : ico.images) {
                QCOMPARE(entry.pixel(entry.width() / 2, entry.height() / 2), kDisc);
                QVERIFY(entry.pixel(0, 0) != kDisc);
                // A transparent corner would also differ from the disc colour, so opacity is
                // checked on its own.
                QCOMPARE(qAlpha(entry.pixel(0, 0)), 255);
            }
            break;
        }
        case Svg: {
            QString root;
            // This call also fills root, so it has to come before the comparison below.
            QVERIFY(svgBackground(reply.body, &root).isValid());
            QCOMPARE(root, QStringLiteral("svg http://www.w3.org/2000/svg"));
            break;
        }
        case TruncatedPng:
            // After the signature comes the first chunk's length, 13 in big-endian order, and its
            // name. The explicit length of 8 is needed because the literal starts with NUL bytes.
            QVERIFY(reply.body.startsWith(QByteArray(kPngSignature + QByteArray("\0\0\0\x0dIHDR", 8))));
            // IEND names the closing chunk of a PNG, so its absence shows that the end was cut
            // off.
            QVERIFY(!reply.body.contains("IEND"));
            QVERIFY(!image.loadFromData(reply.body, "PNG"));
            break;
        case HtmlAsPng:
            QVERIFY(reply.body.startsWith("<!DOCTYPE html>"));
            // No format is given here, so Qt may try any of its decoders, and none may accept the
            // page.
            QVERIFY(!image.loadFromData(reply.body));
            break;
        case Empty:
            QVERIFY(reply.body.isEmpty());
            QCOMPARE(reply.header("Content-Length"), QByteArray("0"));
            break;
        case NotFound:
            // Text that is not a JSON object parses to an empty one and yields an empty string, so
            // this single check covers the syntax, the shape and the message.
            QVERIFY(!QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("error")).toString().isEmpty());
            break;
        }
    }

    void oneNumberIsOneColourInEveryFormat()
    {
        // The top-left pixel lies outside the disc and so shows the square's colour. For each
        // number, six samples must agree: three PNGs, two ICO frames and the SVG's rectangle.
        QList<QRgb> colours;
        for (const int number : {0, 21}) {
            const QString n = QString::number(number);
            QList<QRgb> seen;
            for (const QString &path : {QStringLiteral("/favicon/%1.png"), QStringLiteral("/favicon/256/%1.png"),
                                        QStringLiteral("/favicon/slow/%1.png")}) {
                QImage image;
                QVERIFY(image.loadFromData(m_server.request("GET", path.arg(n)).body, "PNG"));
                seen << image.pixel(0, 0);
            }
            const IcoImages ico = readIco(m_server.request("GET", QStringLiteral("/favicon/%1.ico").arg(n)).body);
            QCOMPARE(ico.images.size(), 2);
            for (const QImage &image : ico.images)
                seen << image.pixel(0, 0);
            seen << svgBackground(m_server.request("GET", QStringLiteral("/favicon/%1.svg").arg(n)).body).rgb();
            for (const QRgb colour : seen)
                QCOMPARE(QColor(colour), QColor(seen.first()));
            colours << seen.first();
        }
        // Without this, a server that paints every icon in one colour would pass.
        QVERIFY(colours[0] != colours[1]);
    }

    void bombClaimsGigabytesInLittleData()
    {
        const ServerReply reply = m_server.request("GET", QStringLiteral("/favicon/bomb.png"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Content-Type"), QByteArray("image/png"));
        QVERIFY(reply.body.size() < 256 * 1024);
        // A whole file, not a cut one: what makes it a bomb is what it decodes to.
        QVERIFY(reply.body.endsWith(QByteArray("IEND\xAE\x42\x60\x82", 8)));
        QBuffer buffer;
        buffer.setData(reply.body);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // size() comes from the header without decoding the pixels. At four bytes each, 30000 x
        // 30000 pixels would take 3.6 GB, while the body is under 256 KiB.
        QCOMPARE(reader.size(), QSize(30000, 30000));
        // Qt's allocation limit makes it refuse, as the program's icon loader must.
        QVERIFY(reader.read().isNull());
    }

    void slowIconTakesSecondsButArrivesWhole()
    {
        // The quick icon of the same number is the reference, fetched before the timer starts so
        // that it does not count towards the delay.
        const QByteArray whole = m_server.request("GET", QStringLiteral("/favicon/7.png")).body;
        QElapsedTimer timer;
        timer.start();
        const ServerReply reply = m_server.request("GET", QStringLiteral("/favicon/slow/7.png"));
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Content-Type"), QByteArray("image/png"));
        QCOMPARE(reply.body, whole);
        // The lower bound proves that the delay is real, the upper one that the reply does not
        // hang. On failure the message shows the measured milliseconds.
        QVERIFY2(elapsed >= 2500, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 15000, qPrintable(QString::number(elapsed)));
    }

    void stoppingTheServerCutsASlowIconShort()
    {
        // A server of its own, because this test shuts it down. The raw socket exposes the chunk
        // framing, on which the last check depends.
        ServerLauncher server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        QTcpSocket socket;
        socket.connectToHost(server.baseUrl().host(), quint16(server.baseUrl().port()));
        QVERIFY(socket.waitForConnected(10000));
        socket.write("GET /favicon/slow/3.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray received;
        // Reads only until the headers are complete, so that the stop below falls in the middle of
        // the slow body.
        while (!received.contains("\r\n\r\n") && socket.waitForReadyRead(10000))
            received += socket.readAll();
        QVERIFY2(received.startsWith("HTTP/1.1 200"), received.constData());
        QVERIFY(received.contains("Transfer-Encoding: chunked"));

        // The shutdown has to report 0 although a reply is still under way.
        QCOMPARE(server.stop(), 0);
        // Drains what was already sent until the server closes the connection. A wait that times
        // out also ends the loop, which is why the state is checked afterwards.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            received += socket.readAll();
        received += socket.readAll();
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        // The last chunk ("0" and an empty line) never came: the reply was abandoned, not finished.
        QVERIFY(!received.endsWith("\r\n0\r\n\r\n"));
    }

    void seededCatalogueHasEveryKindOfIcon()
    {
        QString error;
        const QHash<QString, int> paths = seededFavicons(m_server.dataDir(), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The patterns are anchored at both ends and exclude one another, so an address matches at
        // most one and the order of the list does not matter.
        const QList<std::pair<QString, QRegularExpression>> kinds = {
            {QStringLiteral("none"), QRegularExpression(QStringLiteral("^$"))},
            {QStringLiteral("png"), QRegularExpression(QStringLiteral("^/favicon/\\d+\\.png$"))},
            {QStringLiteral("sized png"), QRegularExpression(QStringLiteral("^/favicon/(64|128|256)/\\d+\\.png$"))},
            {QStringLiteral("ico"), QRegularExpression(QStringLiteral("^/favicon/\\d+\\.ico$"))},
            {QStringLiteral("svg"), QRegularExpression(QStringLiteral("^/favicon/\\d+\\.svg$"))},
            {QStringLiteral("slow"), QRegularExpression(QStringLiteral("^/favicon/slow/\\d+\\.png$"))},
            {QStringLiteral("missing"), QRegularExpression(QStringLiteral("^/favicon/missing\\.png$"))},
            {QStringLiteral("truncated"), QRegularExpression(QStringLiteral("^/favicon/broken-truncated\\.png$"))},
            {QStringLiteral("html"), QRegularExpression(QStringLiteral("^/favicon/not-an-image\\.png$"))},
            {QStringLiteral("empty"), QRegularExpression(QStringLiteral("^/favicon/empty\\.png$"))},
            {QStringLiteral("huge"), QRegularExpression(QStringLiteral("^/favicon/huge\\.png$"))},
            {QStringLiteral("bomb"), QRegularExpression(QStringLiteral("^/favicon/bomb\\.png$"))},
        };
        QHash<QString, int> stationsOfKind;
        int total = 0;
        for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
            QString kind;
            for (const auto &[name, pattern] : kinds) {
                if (pattern.match(it.key()).hasMatch())
                    kind = name;
            }
            // An address that fits no pattern fails here, so a new form of icon in the seed needs
            // an entry in kinds.
            QVERIFY2(!kind.isEmpty(), qPrintable(it.key()));
            // Counts stations, not distinct addresses, since the shares below are about what the
            // stations show.
            stationsOfKind[kind] += it.value();
            total += it.value();
        }
        for (const auto &[name, pattern] : kinds)
            QVERIFY2(stationsOfKind.value(name) > 0, qPrintable(name));
        // Most stations show a PNG; some have no icon at all.
        QVERIFY(stationsOfKind.value(QStringLiteral("png")) + stationsOfKind.value(QStringLiteral("sized png")) >
                total / 2);
        // With 100 stations, 11 to 29 of them may be without an icon, and more than 50 must have a
        // plain or sized PNG.
        QVERIFY(stationsOfKind.value(QStringLiteral("none")) > total / 10);
        QVERIFY(stationsOfKind.value(QStringLiteral("none")) < total * 3 / 10);

        // Every address the catalogue hands out answers as its kind should (the slow ones are covered above).
        for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
            if (it.key().isEmpty() || it.key().startsWith(QLatin1String("/favicon/slow/")))
                continue;
            // Only the missing icon is an error at the HTTP level; the truncated, HTML, empty and
            // bomb ones answer 200. Each distinct address is requested once, however many stations
            // share it.
            const int expected = it.key() == QLatin1String("/favicon/missing.png") ? 404 : 200;
            QCOMPARE(m_server.request("GET", it.key()).status, expected);
        }
    }
};

// QImage and QColor work without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestServerFavicons)
#include "tst_serverfavicons.moc"
