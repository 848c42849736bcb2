/*
 * Checks ImageLoader and ImageDiskCache: memory and disk caching, scaling, remembered failures,
 * limits and timeouts. A first call to image() returns a null pixmap and starts a load; imageReady
 * or imageFailed reports the outcome, and a further call then draws from memory. The tests
 * therefore attach a QSignalSpy before asking, wait for the signal and ask again. Pictures come
 * from a scripted HTTP peer, whose request count shows whether a cache answered. Time comes from a
 * ManualClock, so a timeout happens only when a test moves the clock on.
 */
#include "components/imagediskcache.h"
#include "components/imageloader.h"
#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "support/scriptedhttppeer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

using namespace mirelune;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// A single colour in a lossless format, so the tests can compare a decoded pixel exactly, even
// after scaling.
QByteArray pngOf(const QColor &color, QSize size = QSize(64, 64))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// The checksum that PNG puts at the end of each chunk, worked out bit by bit: it starts with all
// bits set, runs from the lowest bit up and is inverted at the end.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        // char may be signed. Without the cast, a byte of 0x80 or more would be sign-extended and
        // disturb the upper 24 bits.
        crc ^= static_cast<quint8>(c);
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied or skipped without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out a PNG chunk as length, type, data and checksum. The type must be four characters. The
// length counts the data alone while the checksum covers type and data, so an empty IEND has
// length 0 and takes 12 bytes.
QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), out.data());
    const QByteArray typed = QByteArray(type) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(typed), crc.data());
    return out + typed + crc;
}

// A small, well-formed PNG whose header claims 30000 × 30000 pixels of RGBA: decoded whole it would take 3.6 GB.
QByteArray pngBomb()
{
    // Width takes bytes 0 to 3 and height 4 to 7, both big-endian. Bytes 10 to 12 stay zero, which
    // selects the standard compression and filter and no interlacing.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(30000, ihdr.data());
    qToBigEndian<quint32>(30000, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    // zlib stream of the first rows (qCompress prefixes a 4-byte length)
    const QByteArray idat = qCompress(QByteArray(64 * 1024, '\0'), 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", {});
}

// The content type is a parameter so that a test can also send something that is not an image.
ScriptedReply imageReply(const QByteArray &body, const QByteArray &type = "image/png")
{
    ScriptedReply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", type}};
    reply.body = body;
    return reply;
}

} // namespace

class TestImageLoader : public QObject {
    Q_OBJECT
    QTemporaryDir m_cacheHome;

    // Creates a loader directly, without a registry, so that each test picks its own folder, clock
    // and limits. Tests keep a copy of the clock when they need to move it.
    std::unique_ptr<ImageLoader> makeLoader(const QString &folder, std::shared_ptr<Clock> clock,
                                            ImageLoader::Limits limits = {})
    {
        return std::make_unique<ImageLoader>(std::move(clock), folder, limits);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cacheHome.isValid());
        // Points the standard cache location at a temporary folder, so a test run does not touch
        // the user's own cache.
        qputenv("XDG_CACHE_HOME", m_cacheHome.path().toUtf8());
    }

    void aGoodImageIsCachedInMemoryThenOnDisk()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/logo.png"_s, imageReply(pngOf(Qt::red)));
        const QString url = peer.url(u"/logo.png"_s).toString();
        auto clock = std::make_shared<ManualClock>();
        QString folder;
        {
            AppDirectories directories;
            directories.cache = m_cacheHome.path();
            // The loader comes from its provider here, which also covers the way its folder is
            // derived from the application's directories.
            ServiceRegistry registry({overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
                                      overrideWithValue(appDirectoriesProvider, directories)});
            const auto loader = registry.read(imageLoaderProvider);
            // The disk cache is in the application's cache folder.
            folder = m_cacheHome.path() + u"/favicons"_s;
            QSignalSpy ready(loader.get(), &ImageLoader::imageReady);
            // The first call finds nothing cached and returns null at once. The spy is already
            // connected, so the signal cannot be missed.
            QVERIFY(loader->image(url, QSize(32, 32), 2.0).isNull());
            QTRY_COMPARE(ready.count(), 1);
            QCOMPARE(ready.at(0).at(0).toString(), url);

            const QPixmap pixmap = loader->image(url, QSize(32, 32), 2.0);
            QVERIFY(!pixmap.isNull());
            // The size is asked for in logical pixels: 32 × 32 at a ratio of 2.0 makes 64 × 64
            // device pixels.
            QCOMPARE(pixmap.size(), QSize(64, 64));
            QCOMPARE(pixmap.devicePixelRatio(), 2.0);
            QCOMPARE(pixmap.toImage().pixelColor(32, 32), QColor(Qt::red));
            QCOMPARE(peer.requestCount(), 1);
            const RecordedRequest &request = peer.requests().at(0);
            // Icon hosts must receive neither cookies nor the user's token.
            QVERIFY(!request.header("cookie"));
            QVERIFY(!request.header("authorization"));
            QVERIFY(QFile::exists(folder + u'/' + ImageDiskCache::fileName(url)));
        }

        // A later session reads the file instead of the network, at any size.
        ImageLoader again(clock, folder);
        QSignalSpy ready(&again, &ImageLoader::imageReady);
        QVERIFY(again.image(url, QSize(20, 20), 1.0).isNull());
        QTRY_COMPARE(ready.count(), 1);
        const QPixmap fromDisk = again.image(url, QSize(20, 20), 1.0);
        QCOMPARE(fromDisk.size(), QSize(20, 20));
        QCOMPARE(fromDisk.toImage().pixelColor(10, 10), QColor(Qt::red));
        QCOMPARE(peer.requestCount(), 1);
    }

    // Podcast artwork of a few megabytes loads; the disk keeps it scaled down, so it does not push out the icons,
    // and a later session still draws it from there in its colours.
    void largeArtworkLoadsAndIsKeptSmaller()
    {
        // 1400 × 1400 pixels of noise with a red square in the middle: about 5 MB as PNG, no alpha.
        QImage art(1400, 1400, QImage::Format_RGB32);
        // A fixed seed gives the same noise on each run. The unsigned arithmetic wraps around by
        // design, and noise compresses badly, which keeps the PNG large.
        quint32 seed = 1;
        for (int y = 0; y < art.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(art.scanLine(y));
            for (int x = 0; x < art.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                line[x] = qRgb(int(seed >> 24), int((seed >> 16) & 0xff), int((seed >> 8) & 0xff));
            }
        }
        // The temporary painter is finished at the end of this statement, before the image is
        // saved. The square covers 450 to 949 both ways and so includes the centre at 700.
        QPainter(&art).fillRect(450, 450, 500, 500, Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        art.save(&buffer, "PNG");
        // The shift binds tighter than the comparison, so this asks for more than 4 MiB (4194304
        // bytes). The file must also stay below the default body limit, or the load would be
        // refused.
        QVERIFY2(png.size() > 4 << 20 && png.size() < ImageLoader::Limits().maxBodyBytes,
                 qPrintable(QString::number(png.size())));

        ScriptedHttpPeer peer;
        peer.route("GET", u"/art.png"_s, imageReply(png));
        const QString url = peer.url(u"/art.png"_s).toString();
        QTemporaryDir folder;
        auto clock = std::make_shared<ManualClock>();
        {
            auto loader = makeLoader(folder.path(), clock);
            QSignalSpy ready(loader.get(), &ImageLoader::imageReady);
            QVERIFY(loader->image(url, QSize(48, 48), 2.0).isNull());
            // Fetching, decoding and scaling an image this large can exceed the macro's usual five
            // seconds, so it gets fifteen.
            QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 15000);
            QCOMPARE(loader->image(url, QSize(48, 48), 2.0).size(), QSize(96, 96));
        }
        const QFileInfo stored(folder.filePath(ImageDiskCache::fileName(url)));
        QVERIFY(stored.exists());
        // Less than half the original size on disk means that a scaled copy was stored and not the
        // bytes that arrived.
        QVERIFY2(stored.size() < png.size() / 2, qPrintable(QString::number(stored.size())));

        auto again = makeLoader(folder.path(), clock);
        QSignalSpy ready(again.get(), &ImageLoader::imageReady);
        // Asks for a larger size than the first session drew, so the stored copy and not the
        // earlier pixmap has to supply it.
        QVERIFY(again->image(url, QSize(300, 300), 1.0).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 15000);
        const QImage shown = again->image(url, QSize(300, 300), 1.0).toImage();
        QCOMPARE(shown.size(), QSize(300, 300));
        // At 300 pixels the red square spans roughly 97 to 203, so 150 lies well inside it. The
        // margins allow for small colour shifts from scaling and storing.
        const QColor middle = shown.pixelColor(150, 150);
        QVERIFY2(middle.red() > 230 && middle.green() < 25 && middle.blue() < 25, qPrintable(middle.name()));
        QCOMPARE(peer.requestCount(), 1);
    }

    void aFailureIsRememberedAndNotFetchedAgain_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::newRow("404") << ScriptedReply::text(404, "no such icon");
        QTest::newRow("not an image") << imageReply("<html><body>hello</body></html>", "text/html");
        QByteArray truncated = pngOf(Qt::blue);
        // 40 bytes keep the 8-byte signature and the 25-byte header chunk, so the size can still
        // be read but the pixel data is missing.
        truncated.truncate(40);
        QTest::newRow("broken image") << imageReply(truncated);
        // The body is tiny and passes the byte limit, so the refusal has to come from the
        // dimensions the header claims.
        QTest::newRow("decompression bomb") << imageReply(pngBomb());
        // The body is over 300 KiB, above the 256 KiB that the test sets as its limit.
        QTest::newRow("over the size limit") << imageReply(QByteArray(300 * 1024, 'x') + pngOf(Qt::blue));
        QTest::newRow("connection closed") << ScriptedReply::closing();
    }
    void aFailureIsRememberedAndNotFetchedAgain()
    {
        QFETCH(ScriptedReply, reply);
        QTemporaryDir folder;
        ScriptedHttpPeer peer;
        peer.route("GET", u"/icon"_s, reply);
        const QString url = peer.url(u"/icon"_s).toString();
        ImageLoader::Limits limits;
        limits.maxBodyBytes = 256 * 1024;
        auto loader = makeLoader(folder.path(), std::make_shared<ManualClock>(), limits);
        QSignalSpy failed(loader.get(), &ImageLoader::imageFailed);
        QSignalSpy ready(loader.get(), &ImageLoader::imageReady);
        QVERIFY(loader->image(url, QSize(40, 40), 1.0).isNull());
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(ready.count(), 0);
        QVERIFY(loader->hasFailed(url));
        // (The network layer itself may retry a closed connection once.)
        const int sent = peer.requestCount();

        // Repaints ask again: nothing is queued and nothing is sent.
        QVERIFY(loader->image(url, QSize(40, 40), 1.0).isNull());
        // Another size and ratio makes no difference, because a failure is remembered for the
        // address.
        QVERIFY(loader->image(url, QSize(24, 24), 2.0).isNull());
        QCOMPARE(loader->waiting(), 0);
        QCOMPARE(loader->running(), 0);
        // Gives anything that was posted a chance to run before the requests are counted again.
        QCoreApplication::processEvents();
        QCOMPARE(peer.requestCount(), sent);
        // A failure must leave no file behind, or a later session would read it as a cached
        // picture.
        QVERIFY(!QFile::exists(folder.filePath(ImageDiskCache::fileName(url))));
    }

    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << u"file:///etc/hostname"_s;
        QTest::newRow("data") << u"data:image/png;base64,iVBORw0KGgo="_s;
        QTest::newRow("ftp") << u"ftp://127.0.0.1/icon.png"_s;
        // The scheme is fine here but the host is empty, so checking the scheme alone would not be
        // enough.
        QTest::newRow("no host") << u"http:///icon.png"_s;
    }
    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, url);
        QTemporaryDir folder;
        auto loader = makeLoader(folder.path(), std::make_shared<ManualClock>());
        QVERIFY(loader->image(url, QSize(40, 40), 1.0).isNull());
        // The refusal is known as soon as image() returns, without a turn of the event loop.
        QVERIFY(loader->hasFailed(url));
        QCOMPARE(loader->waiting(), 0);
        QCOMPARE(loader->running(), 0);
    }

    void atMostTheLimitLoadsAtOnceNewestFirst()
    {
        QTemporaryDir folder;
        ScriptedHttpPeer peer;
        const QByteArray png = pngOf(Qt::green, QSize(16, 16));
        // The delay keeps requests open long enough to overlap; with instant answers the peak
        // might never reach the limit.
        for (int i = 0; i < 20; ++i)
            peer.route("GET", u"/img/%1"_s.arg(i), imageReply(png).withDelay(100ms));
        ImageLoader::Limits limits;
        limits.maxParallel = 3;
        auto loader = makeLoader(folder.path(), std::make_shared<ManualClock>(), limits);
        QSignalSpy ready(loader.get(), &ImageLoader::imageReady);
        int peak = 0;
        // Every arrival at the peer: how many asked and not yet answered, and what the loader says it runs.
        connect(&peer, &ScriptedHttpPeer::requestReceived, this, [&]() {
            // Requests received minus pictures ready gives those still open. The peak must be
            // exactly 3 in the end, so the limit is both used and kept.
            peak = std::max(peak, peer.requestCount() - static_cast<int>(ready.count()));
            // Inside a lambda a failing QVERIFY returns from the lambda only, but the test is
            // still marked as failed.
            QVERIFY(loader->running() <= 3);
        });
        // The twenty calls run before the event loop gets a turn. Loading starts after that, which
        // is why the newest three, 17 to 19, go first and not 0 to 2.
        for (int i = 0; i < 20; ++i)
            QVERIFY(loader->image(peer.url(u"/img/%1"_s.arg(i)).toString(), QSize(16, 16), 1.0).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 20, 10000);
        QCOMPARE(peak, 3);
        QCOMPARE(peer.requestCount(), 20);
        // A set, because three parallel requests may arrive in any order.
        QSet<QString> firstThree;
        for (int i = 0; i < 3; ++i)
            firstThree.insert(peer.requests().at(i).path);
        QCOMPARE(firstThree, (QSet<QString>{u"/img/17"_s, u"/img/18"_s, u"/img/19"_s}));
    }

    void requestsBeyondTheWaitingLimitDropTheOldestWithoutFailingThem()
    {
        QTemporaryDir folder;
        ScriptedHttpPeer peer;
        peer.setFallback(imageReply(pngOf(Qt::green, QSize(16, 16))));
        ImageLoader::Limits limits;
        limits.maxParallel = 1;
        limits.maxQueued = 2;
        auto loader = makeLoader(folder.path(), std::make_shared<ManualClock>(), limits);
        QSignalSpy ready(loader.get(), &ImageLoader::imageReady);
        // Rows painted one after another while scrolling: only the last ones are still on screen.
        for (int i = 0; i < 5; ++i)
            QVERIFY(loader->image(peer.url(u"/row/%1"_s.arg(i)).toString(), QSize(16, 16), 1.0).isNull());
        // Nothing has started yet, so the five requests all went to a queue that holds two: 0, 1
        // and 2 were dropped, and 3 and 4 remain.
        QCOMPARE(loader->waiting(), 2);
        QTRY_COMPARE(ready.count(), 2);
        // With one load at a time the order is exact: row 4 was asked for last and comes first.
        QCOMPARE(ready.at(0).at(0).toString(), peer.url(u"/row/4"_s).toString());
        QCOMPARE(ready.at(1).at(0).toString(), peer.url(u"/row/3"_s).toString());
        QCOMPARE(peer.requestCount(), 2);

        // A dropped row that comes back is loaded then.
        const QString first = peer.url(u"/row/0"_s).toString();
        // Being dropped is not a failure. If it were recorded as one, the row would stay without
        // its picture when scrolled back into view.
        QVERIFY(!loader->hasFailed(first));
        QVERIFY(loader->image(first, QSize(16, 16), 1.0).isNull());
        QTRY_COMPARE(ready.count(), 3);
        QVERIFY(!loader->image(first, QSize(16, 16), 1.0).isNull());
    }

    void aSlowImageNeverBlocksAndTimesOutByTheClock()
    {
        QTemporaryDir folder;
        ScriptedHttpPeer peer;
        peer.route("GET", u"/slow"_s, ScriptedReply::hanging());
        const QString url = peer.url(u"/slow"_s).toString();
        auto clock = std::make_shared<ManualClock>();
        auto loader = makeLoader(folder.path(), clock);
        QSignalSpy failed(loader.get(), &ImageLoader::imageFailed);
        QVERIFY(loader->image(url, QSize(40, 40), 1.0).isNull());
        // The request has to be on its way before the clock is moved, so that it is a running load
        // that times out.
        QVERIFY(peer.waitForRequests(1));

        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&]() { ++ticks; });
        timer.start(5);
        // A ticking timer shows that the event loop keeps turning while the reply hangs. Real time
        // passes here, but the manual clock stands still, so nothing fails yet.
        QTRY_VERIFY(ticks >= 5);
        QCOMPARE(failed.count(), 0);

        // One millisecond short of the timeout nothing may happen; the next millisecond reaches it
        // exactly.
        clock->advance(loader->limits().timeout - 1ms);
        QCOMPARE(failed.count(), 0);
        clock->advance(1ms);
        // Checked without waiting: the failure is reported while the clock is being advanced.
        QCOMPARE(failed.count(), 1);
        QVERIFY(loader->hasFailed(url));
        QCOMPARE(loader->running(), 0);
        QVERIFY(loader->image(url, QSize(40, 40), 1.0).isNull());
        QCOMPARE(loader->waiting(), 0);
        QCOMPARE(peer.requestCount(), 1);
    }

    void theMemoryCacheKeepsDecodedSizesUnderItsByteCap()
    {
        // Sources far larger than shown: what memory holds is the shown size, and the cap counts every byte of an
        // entry, so three icons do not fit where three icons' pixels alone would.
        QTemporaryDir folder;
        ScriptedHttpPeer peer;
        peer.setFallback(imageReply(pngOf(Qt::magenta, QSize(512, 512))));
        const QSize shown(40, 40);
        const qint64 pixels = 40 * 40 * 4;
        ImageLoader::Limits limits;
        // 40 × 40 × 4 is 6400 bytes, so the cap is 19200. Each entry counts for more than its
        // pixels, so two fit and the third pushes one out.
        limits.memoryBytes = 3 * pixels;
        auto loader = makeLoader(folder.path(), std::make_shared<ManualClock>(), limits);
        QSignalSpy ready(loader.get(), &ImageLoader::imageReady);
        QStringList urls;
        // Loads one picture at a time so that the order of use is certain: 0, then 1, then 2.
        for (int i = 0; i < 3; ++i) {
            urls.append(peer.url(u"/icon/%1"_s.arg(i)).toString());
            QVERIFY(loader->image(urls.last(), shown, 1.0).isNull());
            QTRY_COMPARE(ready.count(), i + 1);
            QVERIFY2(loader->memoryBytes() > pixels && loader->memoryBytes() <= limits.memoryBytes,
                     qPrintable(QString::number(loader->memoryBytes())));
        }
        // These two reads also change the order of use: after them picture 2 is the older one.
        // When picture 0 returns, 2 has to make room, and picture 1 is still there in the check
        // further down.
        QCOMPARE(loader->image(urls.at(2), shown, 1.0).size(), shown);
        QCOMPARE(loader->image(urls.at(1), shown, 1.0).size(), shown);
        // The least recently used went first; it comes back from the disk, not the network.
        QVERIFY(loader->image(urls.at(0), shown, 1.0).isNull());
        QTRY_COMPARE(ready.count(), 4);
        QCOMPARE(loader->image(urls.at(0), shown, 1.0).toImage().pixelColor(20, 20), QColor(Qt::magenta));
        QVERIFY(!loader->image(urls.at(1), shown, 1.0).isNull());
        QVERIFY(loader->memoryBytes() <= limits.memoryBytes);
        // Three pictures took three requests; the fourth load came from the disk.
        QCOMPARE(peer.requestCount(), 3);
    }

    void theDiskCacheStaysUnderItsCap()
    {
        QTemporaryDir folder;
        const qint64 cap = 10 * 1024;
        ImageDiskCache cache(folder.path() + u"/favicons"_s, cap);
        const QByteArray bytes(1000, 'p');
        // Forty entries of 1000 bytes would need 40000 bytes against a cap of 10240, so older ones
        // must go along the way. The total is checked after each store, not just at the end.
        for (int i = 0; i < 40; ++i) {
            cache.store(u"http://127.0.0.1/%1"_s.arg(i), bytes);
            QVERIFY2(cache.totalBytes() <= cap, qPrintable(QString::number(cache.totalBytes())));
        }
        // The newest entry survives whole and the oldest is gone, which load reports as an empty
        // optional.
        QCOMPARE(cache.load(u"http://127.0.0.1/39"_s), std::optional<QByteArray>(bytes));
        QCOMPARE(cache.load(u"http://127.0.0.1/0"_s), std::nullopt);
        // No temporary files are left behind.
        const QStringList names = QDir(cache.folder()).entryList(QDir::Files | QDir::Hidden);
        // Cache files have names of exactly 64 characters, so a name of another length gives away
        // a leftover. Hidden files are listed too, as a temporary file may start with a dot.
        for (const QString &name : names)
            QVERIFY2(name.size() == 64, qPrintable(name));
    }
};

// QPixmap needs a GUI application, so the guiless variant of this macro would not do here.
QTEST_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
