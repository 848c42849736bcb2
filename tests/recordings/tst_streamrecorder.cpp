// The stream recorder fed directly (no network): ICY blocks taken out, one file per title, the two-second rule,
// Ogg files cut only between pages with the headers replayed, Ogg chains named from their comments, a full disk,
// and what a crash leaves behind.
#include "core/clock.h"
#include "models/recording.h"
#include "oggfixture.h"
#include "services/oggpagesplitter.h"
#include "services/streamrecorderservice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace mirelune;
using namespace mirelune::oggfixture;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A sink that fails like a full disk once `limit` bytes have been written.
class FailingSink final : public SegmentSink {
public:
    // The budget is shared, not copied, because the factory makes a new sink on each call: all of
    // them draw on the same remaining bytes, as files on one disk do.
    explicit FailingSink(std::shared_ptr<qint64> budget) : m_budget(std::move(budget)) {}
    bool open(const QString &path) override
    {
        m_file.setFileName(path);
        return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    bool write(QByteArrayView bytes) override
    {
        // A write that does not fit is refused whole and leaves the budget as it was. With 50
        // bytes left, a write of 100 puts nothing in the file, so a test knows exactly which bytes
        // survive.
        if (*m_budget < bytes.size()) {
            m_full = true;
            return false;
        }
        *m_budget -= bytes.size();
        return m_file.write(bytes.data(), bytes.size()) == bytes.size();
    }
    bool finish() override
    {
        // The file is closed before the failure is reported, so the bytes accepted earlier are on
        // disk and can still be read. Once m_full is set it stays set, and finish() fails even if
        // a later, smaller write went through.
        m_file.close();
        return !m_full;
    }
    QString errorString() const override { return m_full ? u"No space left on device"_s : QString(); }
    bool outOfSpace() const override { return m_full; }

private:
    std::shared_ptr<qint64> m_budget;
    QFile m_file;
    bool m_full = false;
};

// A recorder with its callbacks wired to lists that the tests read afterwards. Segment lengths
// come from the manual clock, so a segment lasts as long as the test advances it, however fast the
// test runs. The folder is declared before the service and therefore outlives it. The callbacks
// capture this, so a harness has to stay where it was built.
struct Harness {
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<StreamRecorderService> service;
    QList<Recording> done;
    QStringList started;
    QStringList notices;
    QList<qint64> totals;

    // With no sink factory given, the recorder writes real files below the temporary folder, which
    // is what contents() and files() read back.
    explicit Harness(const QString &codec = u"MP3"_s, SegmentSinkFactory sinks = {})
    {
        StreamRecorderService::Options options;
        options.stationName = u"Jazz FM!"_s;
        options.stationuuid = u"uuid-1"_s;
        options.codec = codec;
        options.bitrate = 128;
        options.outputDir = dir.path() + u"/recordings"_s;
        options.clock = clock;
        options.sinkFactory = std::move(sinks);
        service = std::make_unique<StreamRecorderService>(options);
        service->onBytes = [this](qint64 total) { totals.append(total); };
        service->onSegmentStarted = [this](const QString &, const QString &title) { started.append(title); };
        service->onSegmentComplete = [this](const Recording &r) { done.append(r); };
        service->onWriteFailure = [this](const QString &notice) { notices.append(notice); };
    }

    // The index counts completed segments, not started ones, and must be below done.size(). A file
    // that cannot be opened reads as empty, so a comparison with expected audio fails instead of
    // crashing.
    QByteArray contents(int i) const
    {
        QFile file(*done.at(i).filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList files() const { return QDir(dir.path() + u"/recordings"_s).entryList(QDir::Files, QDir::Name); }
};

// Builds one ICY metadata block: a length byte counting units of 16 bytes, then the text padded
// with zeros to that length. The division rounds up: "Artist – Söng B!" makes 34 bytes of UTF-8
// text, (34 + 15) / 16 = 3 units, so 14 zeros follow and the block is 49 bytes with its length
// byte.
QByteArray icyBlock(const QString &title)
{
    QByteArray text = "StreamTitle='" + title.toUtf8() + "';";
    const qsizetype blocks = (text.size() + 15) / 16;
    text.append(QByteArray(blocks * 16 - text.size(), '\0'));
    return char(blocks) + text;
}

// A body with `metaint` audio bytes per interval and the given block (or an empty one) after each.
struct IcyBody {
    int metaint;
    QByteArray body;
    QByteArray audio;
    // The default block is a single zero byte, a length of no units, which is how ICY says that
    // the title has not changed. The block comes after the audio, so a title given here applies
    // from the next interval on.
    void interval(char audioByte, const QByteArray &block = QByteArray(1, '\0'))
    {
        const QByteArray a(metaint, audioByte);
        body.append(a);
        audio.append(a);
        body.append(block);
    }
};

QList<QByteArray> pagesOf(const QByteArray &file, int *crcFailures = nullptr)
{
    OggPageSplitter splitter;
    QList<QByteArray> out;
    for (const OggPage &p : splitter.add(file))
        out.append(p.bytes);
    // Sums up everything that keeps the file from being a plain run of whole pages: bad checksums,
    // an incomplete page at the end, bytes skipped between pages. Zero therefore means the file is
    // made of intact pages only. The value is assigned, not added, so one variable can serve
    // several calls.
    if (crcFailures)
        *crcFailures = splitter.crcFailures() + int(splitter.pendingBytes() > 0) + int(splitter.skippedBytes() > 0);
    return out;
}

} // namespace

// The tests take the place of the network: begin() gets the content type and the metaint as header
// text, consume() gets the body in chunks of the test's choosing, and the clock is advanced in
// between to give segments a length. stop() completes the last segment, so results are checked
// after it, except where the recorder stops by itself or is abandoned on purpose.
class TestStreamRecorder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sanitizeAndExtension_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sanitized");
        QTest::newRow("station") << u"Jazz FM!"_s << u"jazz_fm"_s;
        QTest::newRow("runs of space") << u"A  \t B"_s << u"a_b"_s;
        // The dash has to go before the spaces are collapsed: removing it leaves two spaces in a
        // row, which become one underscore. In the other order the result would be "caf__ncode".
        QTest::newRow("non-ascii letters go") << u"Café – Ünïcode"_s << u"caf_ncode"_s;
        QTest::newRow("hyphen and underscore stay") << u"a-b_c"_s << u"a-b_c"_s;
    }
    void sanitizeAndExtension()
    {
        QFETCH(QString, text);
        QFETCH(QString, sanitized);
        QCOMPARE(StreamRecorderService::_sanitize(text), sanitized);
        QCOMPARE(StreamRecorderService::_fileExtension(u"HE-AAC"_s), u"aac"_s);
        QCOMPARE(StreamRecorderService::_fileExtension(u"MP4"_s), u"aac"_s);
        QCOMPARE(StreamRecorderService::_fileExtension(u"Opus"_s), u"ogg"_s);
        QCOMPARE(StreamRecorderService::_fileExtension(u"FLAC"_s), u"flac"_s);
        // A station without a known codec still gets a usable file name, with mp3 as the fallback.
        QCOMPARE(StreamRecorderService::_fileExtension(QString()), u"mp3"_s);
    }

    void icyBlocksAreRemovedAndEachTitleGetsAFile_data()
    {
        QTest::addColumn<qsizetype>("chunk");
        // An interval is 100 audio bytes and its block, so a chunk of 1000 delivers it whole.
        // Single bytes separate the length byte from its text. With 37, the third chunk holds the
        // last 26 audio bytes and the first 11 of the block when a title follows.
        QTest::newRow("whole intervals") << qsizetype(1000);
        QTest::newRow("bytes") << qsizetype(1);
        QTest::newRow("odd") << qsizetype(37);
    }
    void icyBlocksAreRemovedAndEachTitleGetsAFile()
    {
        QFETCH(qsizetype, chunk);
        // Audio the recorder does not cut at frames, so each title splits right where its block is.
        Harness h(u"WMA"_s);
        QVERIFY(h.service->begin("audio/mpeg", "100"));
        IcyBody b{100, {}, {}};
        QByteArray expected[3];
        // "stream" until the first title, then Song A over two intervals (the title repeated), then Song B.
        auto feed = [&](int part, char byte, const QByteArray &block, std::chrono::milliseconds after) {
            // Only the interval just added is sent, since b.body keeps everything fed so far. The
            // audio is expected in the file open before its block, because the title in that block
            // names what comes next.
            const qsizetype from = b.body.size();
            b.interval(byte, block);
            expected[part].append(QByteArray(100, byte));
            // The interval's audio took this long to arrive; its block comes at its end.
            h.clock->advance(after);
            for (qsizetype at = from; at < b.body.size(); at += chunk)
                h.service->consume(QByteArrayView(b.body).sliced(at, std::min(chunk, b.body.size() - at)));
        };
        feed(0, 'a', icyBlock(u"Artist – Song A"_s), 3s);
        // The title is the same as before, so no new file may begin: Song A goes on for 1 s and
        // then 3 s, and its file holds the 'b' and the 'c' interval.
        feed(1, 'b', icyBlock(u"Artist – Song A"_s), 1s);
        feed(1, 'c', icyBlock(u"Artist – Söng B!"_s), 3s);
        feed(2, 'd', QByteArray(1, '\0'), 3s);
        h.service->stop();
        QCOMPARE(h.started, (QStringList{u"stream"_s, u"Artist – Song A"_s, u"Artist – Söng B!"_s}));
        QCOMPARE(h.done.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(h.contents(i), expected[i]);
            QCOMPARE(h.done.at(i).fileSize, expected[i].size());
        }
        QCOMPARE(h.done.at(2).trackTitle, u"Artist – Söng B!"_s);
        QVERIFY(h.done.at(2).filePath->contains(u"/jazz_fm_artist_sng_b_"_s));
        QVERIFY(h.done.at(2).filePath->endsWith(u".wma"_s));
        QCOMPARE(h.done.at(1).stationuuid, u"uuid-1"_s);
        QCOMPARE(h.done.at(1).streamContentType, u"audio/mpeg"_s);
        // Four intervals of 100 bytes. The blocks between them were 33, 33, 49 and 1 bytes long
        // and do not count as received audio.
        QCOMPARE(h.service->totalBytes(), 400);
        QCOMPARE(h.totals.last(), 400);
        // Nothing unfinished stays, and every file has its record beside it until it is handed on.
        for (const QString &name : h.files())
            QVERIFY2(!name.endsWith(u".part"_s), qPrintable(name));
        // Three segments, each with its record.
        QCOMPARE(h.files().size(), 6);
    }

    void anEmptyTitleSplitsAndShortSegmentsVanish()
    {
        Harness h(u"WMA"_s);
        QVERIFY(h.service->begin("audio/mpeg", "10"));
        IcyBody b{10, {}, {}};
        b.interval('a', icyBlock(u"X"_s));
        h.service->consume(b.body);
        // "stream" lasted no time at all: a sliver.
        h.clock->advance(2500ms);
        // The body is emptied before each new interval because interval() appends; otherwise audio
        // and blocks already consumed would be sent again and the metaint count would no longer
        // fit.
        b.body.clear();
        b.interval('b', icyBlock(QString()));
        h.service->consume(b.body);
        h.clock->advance(2500ms);
        b.body.clear();
        b.interval('c', icyBlock(u"Y"_s));
        h.service->consume(b.body);
        // "Y" lasts under two seconds: a sliver too.
        h.clock->advance(1900ms);
        h.service->stop();
        // A start is announced when a segment opens, before anyone knows how long it will last.
        // The slivers "stream" and "Y" are therefore in this list but not among the completed
        // ones: four starts, two recordings.
        QCOMPARE(h.started, (QStringList{u"stream"_s, u"X"_s, QString(), u"Y"_s}));
        QCOMPARE(h.done.size(), 2);
        QCOMPARE(h.done.at(0).trackTitle, u"X"_s);
        QCOMPARE(h.done.at(1).trackTitle, QString());
        // The empty title leaves nothing between its two separators, hence the double underscore.
        QVERIFY(h.done.at(1).filePath->contains(u"/jazz_fm__"_s));
        // Two files and their records; the slivers are gone.
        QCOMPARE(h.files().size(), 4);
    }

    void withoutMetaintOneFileHoldsEverything()
    {
        Harness h;
        QVERIFY(h.service->begin("audio/mpeg", QByteArray()));
        // An empty metaint means the body has no blocks, so text that looks like a title is audio
        // like the rest. Neither it nor the 'z' bytes form MP3 frames, and still not one byte may
        // be lost.
        h.service->consume("StreamTitle='not a title';");
        h.service->consume(QByteArray(5000, 'z'));
        h.clock->advance(5s);
        h.service->stop();
        QCOMPARE(h.done.size(), 1);
        QCOMPARE(h.done.at(0).trackTitle, u"stream"_s);
        QCOMPARE(h.contents(0), "StreamTitle='not a title';" + QByteArray(5000, 'z'));
    }

    void mp3AndAacAreCutBetweenFrames_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QByteArray>("frame");
        // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes.
        QTest::newRow("mp3") << u"MP3"_s << QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, '\x11');
        // ADTS, AAC LC, 44.1 kHz, stereo, 300 bytes.
        const int length = 300;
        QByteArray adts("\xFF\xF1\x50", 3);
        // ADTS spreads the 13-bit frame length, which includes the 7 header bytes, over three
        // bytes. For 300 the top two bits are 0, the middle byte is 300 >> 3 = 37, and the low
        // three bits are 4, giving 0x80 | 0x1F = 0x9F. A wrong length here would make the frames
        // impossible to follow.
        adts.append(char(0x80 | ((length >> 11) & 3)));
        adts.append(char((length >> 3) & 0xFF));
        adts.append(char(((length & 7) << 5) | 0x1F));
        adts.append('\xFC');
        adts.append(QByteArray(length - 7, '\x22'));
        QTest::newRow("aac") << u"AAC+"_s << adts;
    }
    void mp3AndAacAreCutBetweenFrames()
    {
        QFETCH(QString, codec);
        QFETCH(QByteArray, frame);
        Harness h(codec);
        const int metaint = 3000;
        QVERIFY(h.service->begin("audio/mpeg", QByteArray::number(metaint)));
        QByteArray stream;
        // Whole frames are appended until 40 intervals are covered, which may overshoot: 288 MP3
        // frames make 120096 bytes, of which 120000 are sent. That is why the last file may end
        // inside a frame.
        while (stream.size() < 40 * metaint)
            stream.append(frame);
        for (int i = 0; i < 40; ++i) {
            h.clock->advance(1s);
            // The titles are placed where they miss the MP3 frame borders. "A" comes after 3000
            // bytes, which is 7 frames of 417 and 81 bytes of the eighth; "B" comes after 39000,
            // which is 93 frames and 219 bytes. The cut has to move to a border each time.
            const QByteArray block = i == 0 ? icyBlock(u"A"_s) : i == 12 ? icyBlock(u"B"_s) : QByteArray(1, '\0');
            const QByteArray interval = stream.mid(qsizetype(i) * metaint, metaint) + block;
            h.service->consume(interval);
        }
        h.service->stop();
        QStringList titles;
        for (int i = 0; i < h.done.size(); ++i) {
            titles.append(h.done.at(i).trackTitle);
            const QByteArray file = h.contents(i);
            QVERIFY2(file.startsWith(frame.first(4)), qPrintable(h.done.at(i).trackTitle));
            // Whole frames, except where the recording stopped.
            if (i + 1 < h.done.size())
                QCOMPARE(file.size() % frame.size(), 0);
        }
        QCOMPARE(titles, (QStringList{u"stream"_s, u"A"_s, u"B"_s}));
        QCOMPARE(h.service->totalBytes(), 40 * metaint);
    }

    void anUnusableMetaintRecordsNothing()
    {
        Harness h;
        // A metaint that is present but not a number differs from an empty one: the blocks could
        // not be found, and titles would end up in the audio. begin() refuses, and the recorder
        // counts as stopped without having opened a file.
        QVERIFY(!h.service->begin("audio/mpeg", "abc"));
        QVERIFY(h.service->isStopped());
        QCOMPARE(h.service->filesOpened(), 0);
        QVERIFY(h.files().isEmpty());
    }

    void anOggTitleChangeMidPageWaitsForThePageEnd_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("ogg content type") << QByteArray("application/ogg");
        // Sniffed from the first block instead.
        QTest::newRow("sniffed") << QByteArray("audio/mpeg");
    }
    void anOggTitleChangeMidPageWaitsForThePageEnd()
    {
        QFETCH(QByteArray, contentType);
        Harness h(u"OGG"_s);
        const QList<QByteArray> pages = chain(5, u"Song"_s, u"Artist"_s, 8, 9000, false);
        const QByteArray stream = join(pages);
        const int metaint = 8192;
        QVERIFY(h.service->begin(contentType, QByteArray::number(metaint)));
        // The title block lands in the middle of the fourth page.
        const qsizetype cut = pages.at(0).size() + pages.at(1).size() + pages.at(2).size() + 4000;
        QByteArray body;
        qsizetype at = 0;
        bool titled = false;
        while (at < stream.size()) {
            const qsizetype n = std::min<qsizetype>(metaint, stream.size() - at);
            body.append(stream.mid(at, n));
            at += n;
            if (n == metaint) {
                // The title goes into the first block at or after the cut and is sent once; later
                // blocks are empty. A last interval shorter than metaint gets no block, because
                // the recorder would still be counting audio and would take it for such.
                body.append(!titled && at >= cut ? icyBlock(u"Next"_s) : QByteArray(1, '\0'));
                titled = titled || at >= cut;
            }
        }
        // Makes sure the first 12000 bytes end before the title block. The 3 s that follow then
        // belong to the first file, which would otherwise be dropped as a sliver.
        QVERIFY(cut > 12000);
        h.service->consume(QByteArrayView(body).first(12000));
        h.clock->advance(3s);
        h.service->consume(QByteArrayView(body).sliced(12000));
        h.clock->advance(3s);
        h.service->stop();
        QCOMPARE(h.done.size(), 2);
        int bad = 0;
        const QList<QByteArray> first = pagesOf(h.contents(0), &bad);
        QCOMPARE(bad, 0);
        const QList<QByteArray> second = pagesOf(h.contents(1), &bad);
        QCOMPARE(bad, 0);
        // Whole pages only, none lost or doubled; the second file begins with the header pages again.
        QCOMPARE(first + second.mid(2), pages);
        QCOMPARE(second.mid(0, 2), pages.mid(0, 2));
        QCOMPARE(h.done.at(1).trackTitle, u"Next"_s);
        // The size in the record is that of the file on disk, so unlike the count of received
        // bytes it includes the replayed header pages.
        QCOMPARE(h.done.at(1).fileSize, h.contents(1).size());
        // Replayed headers are not counted as received audio.
        QCOMPARE(h.service->totalBytes(), stream.size());
    }

    void anOggStreamJoinedMidChainStillSplitsAtTitles()
    {
        Harness h(u"OGG"_s);
        // No beginning of stream: the listener joined between two songs' headers.
        const QList<QByteArray> pages = chain(5, u"Song"_s, u"Artist"_s, 6, 3000, false).mid(3);
        const QByteArray stream = join(pages);
        const int metaint = 4096;
        QVERIFY(h.service->begin("audio/ogg", QByteArray::number(metaint)));
        QByteArray body;
        for (qsizetype at = 0; at < stream.size(); at += metaint) {
            body.append(stream.mid(at, metaint));
            body.append(at == 0 ? icyBlock(u"Next"_s) : QByteArray(1, '\0'));
        }
        // The title block comes after 4096 audio bytes and so lies in the second piece. The first
        // 100 bytes open the segment, and the 3 s before the rest arrives make it long enough to
        // keep.
        h.service->consume(QByteArrayView(body).first(100));
        h.clock->advance(3s);
        h.service->consume(QByteArrayView(body).sliced(100));
        h.clock->advance(3s);
        h.service->stop();
        QCOMPARE(h.done.size(), 2);
        QCOMPARE(h.done.at(1).trackTitle, u"Next"_s);
        // There were no headers to replay; the pages are whole and all there.
        QCOMPARE(pagesOf(h.contents(0)) + pagesOf(h.contents(1)), pages);
    }

    void aNonOggFirstBlockIsNeverOgg()
    {
        Harness h(u"OGG"_s);
        QVERIFY(h.service->begin("audio/mpeg", QByteArray()));
        // Four stray bytes in front decide the matter: the body does not begin with an Ogg page,
        // so the real pages after them are neither parsed nor split, and the file has to equal the
        // input byte for byte, although the station's codec says OGG.
        const QByteArray stream = "junk" + join(chain(1, u"A"_s, u"B"_s, 2));
        h.service->consume(stream);
        h.clock->advance(3s);
        h.service->stop();
        QCOMPARE(h.contents(0), stream);
    }

    void eachOggChainIsAFileNamedFromItsComments()
    {
        Harness h(u"OGG"_s);
        QVERIFY(h.service->begin("audio/ogg", QByteArray()));
        const QList<QByteArray> one = chain(11, u"First Song"_s, u"Band"_s, 4);
        const QList<QByteArray> two = chain(22, u"Second Song"_s, u"Band"_s, 4);
        const QList<QByteArray> three = chain(33, u"Third"_s, QString(), 4, 3000, false);
        h.service->consume(join(one));
        h.clock->advance(3s);
        // The next chain begins mid-chunk, and its headers are split across chunks.
        const QByteArray rest = join(two);
        // An Ogg page header takes at least 27 bytes, so the first 20 are not enough to recognise
        // the new chain. The recorder has to hold them back and must not add them to the first
        // song's file.
        h.service->consume(rest.first(20));
        h.service->consume(rest.sliced(20, 700));
        h.service->consume(rest.sliced(720));
        h.clock->advance(4s);
        h.service->consume(join(three));
        // The third song lasts exactly two seconds and is kept, whereas 1.9 s is too short in the
        // sliver test: the limit itself still counts as long enough.
        h.clock->advance(2s);
        h.service->stop();
        QCOMPARE(h.done.size(), 3);
        QCOMPARE(h.done.at(0).trackTitle, u"Band – First Song"_s);
        QCOMPARE(h.done.at(1).trackTitle, u"Band – Second Song"_s);
        // Without an artist the title stands alone, with no dash in front.
        QCOMPARE(h.done.at(2).trackTitle, u"Third"_s);
        QVERIFY(h.done.at(1).filePath->contains(u"jazz_fm_band_second_song_"_s));
        QCOMPARE(pagesOf(h.contents(0)), one);
        QCOMPARE(pagesOf(h.contents(1)), two);
        QCOMPARE(pagesOf(h.contents(2)), three);
        // A chain opens under the name "stream" because its comments have not been read yet, and
        // is announced again once they give the title. Six announcements therefore belong to three
        // files.
        QCOMPARE(h.started, (QStringList{u"stream"_s, u"Band – First Song"_s, u"stream"_s, u"Band – Second Song"_s,
                                         u"stream"_s, u"Third"_s}));
    }

    void aFullDiskStopsAndKeepsWhatWasWritten()
    {
        // The first write of 200 bytes leaves 50, so the next one of 100 is refused whole and the
        // file ends after the last 'a'. The clock moves 3 s between the two, or the rest would be
        // dropped as a sliver instead of kept.
        auto budget = std::make_shared<qint64>(250);
        Harness h(u"MP3"_s, [budget]() { return std::make_unique<FailingSink>(budget); });
        QVERIFY(h.service->begin("audio/mpeg", QByteArray()));
        h.service->consume(QByteArray(200, 'a'));
        h.clock->advance(3s);
        h.service->consume(QByteArray(100, 'b'));
        QVERIFY(h.service->isStopped());
        QCOMPARE(h.notices.size(), 1);
        // The sink's own text is "No space left on device", so the wording looked for here is the
        // recorder's.
        QVERIFY(h.notices.first().contains(u"disk is full"_s));
        QCOMPARE(h.done.size(), 1);
        QCOMPARE(h.contents(0), QByteArray(200, 'a'));
        QCOMPARE(h.done.at(0).fileSize, 200);
        // Later data is ignored, and nothing unfinished is left.
        h.service->consume(QByteArray(10, 'c'));
        QCOMPARE(h.contents(0), QByteArray(200, 'a'));
        QVERIFY(h.files().filter(u".part"_s).isEmpty());
    }

    void aCrashLeavesFinishedSegmentsAndNoHalfFile()
    {
        QTemporaryDir dir;
        const QString out = dir.path() + u"/recordings"_s;
        {
            StreamRecorderService::Options options;
            options.stationName = u"S"_s;
            options.codec = u"WMA"_s;
            options.outputDir = out;
            auto clock = std::make_shared<ManualClock>();
            options.clock = clock;
            // The service is held directly instead of through a harness, because it has to be
            // abandoned without its destructor running; that could tidy up what a killed process
            // leaves lying about.
            auto service = std::make_unique<StreamRecorderService>(options);
            QVERIFY(service->begin("audio/mpeg", "10"));
            IcyBody b{10, {}, {}};
            b.interval('a', icyBlock(u"One"_s));
            service->consume(b.body);
            clock->advance(3s);
            b.body.clear();
            // This block ends "One" after 3 s and begins "Two", which is still open when the
            // service is abandoned. Its audio is therefore in a .part file, while "One" is
            // complete with its record.
            b.interval('b', icyBlock(u"Two"_s));
            service->consume(b.body);
            clock->advance(3s);
            b.body.clear();
            b.interval('c');
            service->consume(b.body);
            // As if killed now: the service never stops.
            service.release();
        }
        // The user's own files in the folder are none of the recorder's business.
        QFile own(out + u"/notes.txt.part"_s);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("x");
        own.close();
        // A record whose segment is gone.
        QFile stray(out + u"/s_gone_1.mp3.json"_s);
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write(R"({"id":"x","startedAt":"2025-01-01T00:00:00","filePath":"/elsewhere/s_gone_1.mp3"})");
        stray.close();
        // The two are the open "Two" and the user's notes. Checking this first shows that there is
        // something to remove; without it the later check could pass for want of an unfinished
        // segment.
        QCOMPARE(QDir(out).entryList({u"*.part"_s}, QDir::Files).size(), 2);
        const QList<Recording> found = StreamRecorderService::recoverStaged(out);
        QStringList titles;
        for (const Recording &r : found) {
            titles.append(r.trackTitle);
            QVERIFY(QFile::exists(*r.filePath));
        }
        // Sorted so that the comparison does not depend on the order in which recovery finds the
        // files.
        titles.sort();
        // "stream" lasted no time; "Two" was being written.
        QCOMPARE(titles, QStringList{u"One"_s});
        QCOMPARE(QDir(out).entryList({u"*.part"_s}, QDir::Files), QStringList{u"notes.txt.part"_s});
        QVERIFY(!QFile::exists(out + u"/s_gone_1.mp3.json"_s));
    }
};

QTEST_GUILESS_MAIN(TestStreamRecorder)
#include "tst_streamrecorder.moc"
