// The Ogg page splitter: whole pages whatever the chunking, checksums, header pages per chain, and the way back
// to real pages after junk, damage and lost bytes. Also the comment-header reader the recorder names files with.
#include "oggfixture.h"
#include "services/oggpagesplitter.h"
#include "services/oggtags.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace mirelune::oggfixture;
using namespace Qt::Literals::StringLiterals;

namespace {

// What one call of feed saw: the pages in the order they came out, and the most bytes the splitter
// held back after any single add. The second figure is what the tests of the buffer limit check;
// bytes held only while an add is running don't show in it.
struct Run {
    QList<OggPage> pages;
    qsizetype largestPending = 0;
};

// Cuts the stream into chunks whose sizes cycle through the list, so {5, 1, 300} gives 5, 1, 300,
// 5 and so on. An empty list hands over the whole stream in one add. The splitter belongs to the
// caller, who can ask it for counters and headers afterwards or go on feeding it.
Run feed(OggPageSplitter &splitter, const QByteArray &stream, const QList<qsizetype> &sizes)
{
    Run run;
    qsizetype pos = 0;
    int i = 0;
    while (pos < stream.size()) {
        // The lower limit of 1 keeps the loop moving: a size of 0 would leave pos where it is for
        // good.
        const qsizetype size = sizes.isEmpty() ? stream.size() : std::max<qsizetype>(1, sizes.at(i++ % sizes.size()));
        // The last chunk is cut to what is left, since sliced must not reach past the end. pos may
        // then step beyond the stream, which just ends the loop.
        run.pages.append(splitter.add(QByteArrayView(stream).sliced(pos, std::min(size, stream.size() - pos))));
        run.largestPending = std::max(run.largestPending, splitter.pendingBytes());
        pos += size;
    }
    return run;
}

// Reduces pages to their raw bytes, so one comparison with the fixture's pages checks content,
// order and number together.
QList<QByteArray> bytesOf(const QList<OggPage> &pages)
{
    QList<QByteArray> out;
    for (const OggPage &p : pages)
        out.append(p.bytes);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. The class has no fields, so no state passes from one test or row to the
// next.
class TestOggPageSplitter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checksumIsTheOggCrc()
    {
        // CRC-32/POSIX of "123456789" is 0x765E7680 with the final inversion Ogg does not apply.
        QCOMPARE(OggPageSplitter::crc32("123456789", 9), ~0x765E7680u);
        QCOMPARE(OggPageSplitter::crc32("", 0), 0u);
        // The eight-byte steps and the byte steps agree on every split of a longer text.
        const QByteArray text = filler(1000, 5);
        // The checksum of the first part goes in as the starting value for the rest. The splits 7,
        // 8 and 9 lie just around one eight-byte step, and 0 and 999 leave an empty or a one-byte
        // part.
        for (int split : {0, 1, 7, 8, 9, 500, 999})
            QCOMPARE(OggPageSplitter::crc32(text.constData() + split, text.size() - split,
                                            OggPageSplitter::crc32(text.constData(), split)),
                     OggPageSplitter::crc32(text.constData(), text.size()));
    }

    void chunkingsGiveTheSamePages_data()
    {
        QTest::addColumn<QList<qsizetype>>("sizes");
        QTest::newRow("whole") << QList<qsizetype>{};
        QTest::newRow("bytes") << QList<qsizetype>{1};
        QTest::newRow("twos") << QList<qsizetype>{2};
        QTest::newRow("threes") << QList<qsizetype>{3};
        QTest::newRow("capture size") << QList<qsizetype>{4};
        QTest::newRow("header size") << QList<qsizetype>{27};
        QTest::newRow("odd mix") << QList<qsizetype>{5, 1, 300, 26, 2, 4097};
        QTest::newRow("icy blocks") << QList<qsizetype>{8192};
        QTest::newRow("large") << QList<qsizetype>{70000};
    }
    void chunkingsGiveTheSamePages()
    {
        QFETCH(QList<qsizetype>, sizes);
        QList<QByteArray> pages = chain(7, u"Song"_s, u"Artist"_s, 6);
        pages.insert(3, page(7, 99, 2048, 0, {}));                         // no segments: 27 bytes
        // 255 lacing values of 255 give 27 + 255 + 65025 = 65307 bytes. The packet has to be
        // marked as continuing: ending it here would take a 256th lacing value of 0, more than a
        // page can hold.
        pages.insert(4, page(7, 98, -1, 0, {filler(255 * 255, 9)}, true)); // the largest possible page
        const QByteArray stream = join(pages);
        OggPageSplitter splitter;
        const Run run = feed(splitter, stream, sizes);
        // The two inserted pages carry sequence numbers 99 and 98 in the middle of the run, so
        // this also requires that pages come out whatever their numbering.
        QCOMPARE(bytesOf(run.pages), pages);
        QCOMPARE(run.pages.at(3).bytes.size(), 27);
        QCOMPARE(run.pages.at(4).bytes.size(), OggPageSplitter::kMaxPageBytes);
        QCOMPARE(splitter.pendingBytes(), 0);
        QCOMPARE(splitter.skippedBytes(), 0);
        QCOMPARE(splitter.crcFailures(), 0);
        // A caller can rely on this limit: however the input is cut, no more than one largest page
        // stays held between two adds.
        QVERIFY(run.largestPending <= OggPageSplitter::kMaxPageBytes);
        // The chain puts its headers on the first two pages, with granule 0. The third page is the
        // first audio page, with granule (0 + 1) * 1024 = 1024 and sequence 2.
        QCOMPARE(splitter.headerBytes(), pages.at(0) + pages.at(1));
        QCOMPARE(run.pages.at(0).serial, 7u);
        QCOMPARE(run.pages.at(2).granule, 1024);
        QCOMPARE(run.pages.at(2).sequence, 2u);
        QVERIFY(run.pages.at(0).header && run.pages.at(1).header && !run.pages.at(2).header);
    }

    // Another header page could still follow the second one, so only a page that is no header
    // settles the set. The audio page here has 27 + 12 + 3000 = 3039 bytes, so its first 100 bytes
    // are not enough to tell.
    void headersAreKnownOnlyOnceTheFirstAudioPageIsOut()
    {
        const QList<QByteArray> pages = chain(1, u"A"_s, u"B"_s, 2);
        OggPageSplitter splitter;
        splitter.add(pages.at(0));
        splitter.add(pages.at(1));
        QVERIFY(!splitter.headersComplete());
        QVERIFY(splitter.headerBytes().isEmpty());
        // Half the audio page: still not known.
        splitter.add(QByteArrayView(pages.at(2)).first(100));
        QVERIFY(splitter.headerBytes().isEmpty());
        QCOMPARE(splitter.add(QByteArrayView(pages.at(2)).sliced(100)).size(), 1);
        QCOMPARE(splitter.headerBytes(), pages.at(0) + pages.at(1));
    }

    void junkBeforeTheFirstPageIsDropped()
    {
        const QList<QByteArray> pages = chain(1, u"A"_s, u"B"_s, 2);
        // Joined mid-page: the tail of an audio page, with a bogus "Og" at its very end.
        const QByteArray junk = filler(500, 42) + "Og";
        OggPageSplitter splitter;
        // Chunks of 3 split both the false start and the real capture pattern. With 502 bytes of
        // junk the cuts fall as "..O", "gOg", "gS.", so the splitter has to give up the first "Og"
        // without losing the "Ogg" that follows it.
        const Run run = feed(splitter, junk + join(pages), {3});
        QCOMPARE(bytesOf(run.pages), pages);
        QCOMPARE(splitter.skippedBytes(), junk.size());
    }

    // Three bytes that may begin a capture pattern must be kept and not counted as junk, or the
    // page completed by the next add would be lost.
    void aShortChunkWithoutCaptureStaysPending()
    {
        OggPageSplitter splitter;
        QVERIFY(splitter.add("Ogg").isEmpty());
        QCOMPARE(splitter.pendingBytes(), 3);
        const QList<QByteArray> pages = chain(1, u"A"_s, u"B"_s, 1);
        const QList<OggPage> out = splitter.add(join(pages).sliced(3));
        QCOMPARE(bytesOf(out), pages);
    }

    void joinedWithoutBeginningOfStreamHasNoHeaders()
    {
        const QList<QByteArray> pages = chain(1, u"A"_s, u"B"_s, 4);
        OggPageSplitter splitter;
        // Six pages without the first three leave three audio pages, the first with granule 2048
        // and no beginning-of-stream flag.
        const Run run = feed(splitter, join(pages.mid(3)), {});
        QCOMPARE(run.pages.size(), 3);
        // Empty header bytes therefore have two meanings, not known yet and none to come;
        // headersComplete tells them apart.
        QVERIFY(splitter.headerBytes().isEmpty());
        // Nothing to wait for: a file cut now needs no headers.
        QVERIFY(splitter.headersComplete());
        QVERIFY(!run.pages.first().header);
    }

    // Each row overwrites one byte of a page of 27 + 1 + 200 = 228 bytes. Offset 4 is the version,
    // 8 lies in the granule, 23 in the checksum, 27 is the only lacing value and 150 lies in the
    // audio data.
    void aDamagedPageIsSkippedAndTheNextOneFound_data()
    {
        QTest::addColumn<qsizetype>("offset");
        QTest::addColumn<char>("value");
        QTest::newRow("payload byte") << qsizetype(150) << 'x';
        QTest::newRow("checksum") << qsizetype(23) << '\x55';
        QTest::newRow("granule") << qsizetype(8) << '\x01';
        QTest::newRow("version") << qsizetype(4) << '\x01';
        // A longer lacing value makes the page swallow the start of the next one; the checksum fails and the
        // splitter must find the next page inside the bytes it already holds.
        QTest::newRow("lacing grows") << qsizetype(27) << '\xff';
        // The page now claims 27 + 1 + 1 = 29 bytes, so the checksum is taken over too little and
        // the other 199 bytes have to be passed over as junk.
        QTest::newRow("lacing shrinks") << qsizetype(27) << '\x01';
    }
    void aDamagedPageIsSkippedAndTheNextOneFound()
    {
        QFETCH(qsizetype, offset);
        QFETCH(char, value);
        QList<QByteArray> pages = chain(3, u"A"_s, u"B"_s, 4, 200);
        QByteArray broken = pages.at(3);
        // Makes sure the row really changes the page; writing the value already there would leave
        // it whole and the expected list wrong.
        QVERIFY(broken.at(offset) != value);
        broken[offset] = value;
        QList<QByteArray> expected = pages;
        expected.removeAt(3);
        for (const QList<qsizetype> &sizes : QList<QList<qsizetype>>{{}, {1}, {31}}) {
            OggPageSplitter splitter;
            const Run run = feed(splitter, join(pages.mid(0, 3)) + broken + join(pages.mid(4)), sizes);
            QCOMPARE(bytesOf(run.pages), expected);
            QVERIFY(splitter.skippedBytes() >= broken.size() - 3);
        }
    }

    void lostBytesCostOnlyTheirPage()
    {
        // A dropped connection resumed elsewhere: a page cut short, followed by whole pages.
        const QList<QByteArray> pages = chain(3, u"A"_s, u"B"_s, 5, 2000);
        // The full page would be 27 + 8 + 2000 = 2035 bytes. With 900 of them present, its claim
        // reaches 1135 bytes into the next page, which must still come out whole after the
        // checksum fails.
        const QByteArray stream = join(pages.mid(0, 3)) + pages.at(3).first(900) + join(pages.mid(4));
        OggPageSplitter splitter;
        const Run run = feed(splitter, stream, {512});
        QList<QByteArray> expected = pages;
        expected.removeAt(3);
        QCOMPARE(bytesOf(run.pages), expected);
        QCOMPARE(splitter.crcFailures(), 1);
    }

    void aFalseCaptureInsideAudioDoesNotHideRealPages()
    {
        // Audio data that contains "OggS", version 0 and a lacing table claiming a long page.
        QByteArray fake("OggS", 4);
        // These 22 zero bytes fill the header up to the segment count at offset 26. Five segments
        // of 255 then claim 32 + 1275 = 1307 bytes.
        fake.append(QByteArray(22, '\0'));
        fake.append('\x05');
        fake.append(QByteArray(5, '\xff'));
        QList<QByteArray> pages = chain(9, u"A"_s, u"B"_s, 3);
        pages.insert(3, page(9, 50, 9000, 0, {filler(100, 1) + fake + filler(100, 2)}));
        OggPageSplitter splitter;
        // Here the false capture lies inside a page whose checksum is good, so that page must be
        // taken whole and not searched.
        const Run whole = feed(splitter, join(pages), {});
        QCOMPARE(bytesOf(whole.pages), pages);
        // And when the false capture is the first thing seen, the pages behind it still come out.
        OggPageSplitter other;
        const Run run = feed(other, fake + join(pages), {64});
        QCOMPARE(bytesOf(run.pages), pages);
        // Just one failure, although the same pattern occurs again inside the fourth real page.
        QCOMPARE(other.crcFailures(), 1);
    }

    void garbageNeverGrowsThePendingBuffer()
    {
        // Capture patterns everywhere, each claiming the largest page.
        QByteArray garbage;
        while (garbage.size() < 400000) {
            garbage.append("OggS", 4);
            garbage.append(QByteArray(22, '\0'));
            garbage.append('\xff');
            // The first 255 filler bytes act as the lacing table. Steps of 7 give 255 different
            // byte values, so a claimed page comes to between 32667 and 32922 bytes, and many of
            // the 327-byte blocks lie inside it.
            garbage.append(filler(300, char(garbage.size())));
        }
        for (const QList<qsizetype> &sizes : QList<QList<qsizetype>>{{1000}, {65536}, {}}) {
            OggPageSplitter splitter;
            const Run run = feed(splitter, garbage, sizes);
            QVERIFY(run.pages.isEmpty());
            QVERIFY2(run.largestPending <= OggPageSplitter::kMaxPageBytes,
                     qPrintable(QString::number(run.largestPending)));
            // Still finds the real pages behind it, once a false page's claimed length has gone by.
            const QList<QByteArray> pages = chain(1, u"A"_s, u"B"_s, 2);
            QList<OggPage> after;
            // One copy of the chain is 6820 bytes, so 20 copies push 136400 bytes through, more
            // than any false claim still open can cover. At least half of the 80 pages must come
            // out, and the very last one must not be held back.
            for (int i = 0; i < 20; ++i)
                after.append(splitter.add(join(pages)));
            QVERIFY(after.size() >= 10 * pages.size());
            QCOMPARE(after.last().bytes, pages.last());
        }
    }

    void aChainWithANewSerialBringsItsOwnHeaders()
    {
        const QList<QByteArray> first = chain(100, u"One"_s, u"First"_s, 3);
        const QList<QByteArray> second = chain(200, u"Two"_s, u"Second"_s, 3);
        OggPageSplitter splitter;
        const Run run = feed(splitter, join(first + second), {777});
        QCOMPARE(bytesOf(run.pages), first + second);
        QList<int> chainStarts;
        for (int i = 0; i < run.pages.size(); ++i)
            if (run.pages.at(i).startsChain)
                chainStarts.append(i);
        // Only index 5, the first page of the second chain, is marked. The very first page of the
        // stream is not, so code that acts on startsChain has to handle the beginning separately.
        QCOMPARE(chainStarts, QList<int>{int(first.size())});
        QVERIFY(run.pages.at(first.size() - 1).endsStream());
        QCOMPARE(run.pages.at(first.size()).serial, 200u);
        QCOMPARE(splitter.headerBytes(), second.at(0) + second.at(1));
        const std::optional<OggTags> tags = OggTags::fromHeaderPages(splitter.headerBytes());
        QVERIFY(tags);
        QCOMPARE(tags->streamTitle(), u"Second – Two"_s);
    }

    // Between the new chain's first header page and its first audio page, headerBytes still
    // answers with the old chain's headers. A caller never gets half a set.
    void theNewChainsHeadersReplaceTheOldOnlyWhenComplete()
    {
        const QList<QByteArray> first = chain(1, u"One"_s, u"A"_s, 2, 100, true);
        const QList<QByteArray> second = chain(2, u"Two"_s, u"B"_s, 2, 100);
        OggPageSplitter splitter;
        feed(splitter, join(first) + second.at(0) + second.at(1), {});
        QCOMPARE(splitter.headerBytes(), first.at(0) + first.at(1));
        splitter.add(second.at(2));
        QCOMPARE(splitter.headerBytes(), second.at(0) + second.at(1));
    }

    void tagsOfVorbisOpusAndFlac_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QString>("title");
        // The lengths count UTF-8 bytes: "title=Sóng" is 11 because ó takes two. The body also
        // covers keys in either case and a field without "=", which must be passed over and not
        // spoil the rest.
        const QByteArray body =
            le32(3) + "abc" + le32(3) + le32(11) + "title=Sóng" + le32(8) + "ARTIST=X" + le32(5) + "junk!";
        QTest::newRow("vorbis") << QByteArray("\x03vorbis", 7) + body + '\x01' << u"X – Sóng"_s;
        QTest::newRow("opus") << QByteArray("OpusTags") + body << u"X – Sóng"_s;
        // The explicit length is needed because the text contains zero bytes, which would
        // otherwise end it after the first byte.
        QTest::newRow("flac") << QByteArray("\x84\0\0\0", 4) + body << u"X – Sóng"_s;
        // A packet with no fields is still valid: the reader returns tags, and their title is
        // empty.
        QTest::newRow("no fields") << QByteArray("OpusTags") + le32(0) + le32(0) << QString();
    }
    void tagsOfVorbisOpusAndFlac()
    {
        QFETCH(QByteArray, packet);
        QFETCH(QString, title);
        const std::optional<OggTags> tags = OggTags::fromCommentPacket(packet);
        QVERIFY(tags);
        QCOMPARE(tags->streamTitle(), title);
    }

    void truncatedOrLyingCommentsGiveNothing_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::newRow("vendor too long") << QByteArray("OpusTags") + le32(1000) + "abc";
        // A length of 0xFFFFFFFF becomes -1 when read as a signed 32-bit number, so this row
        // catches a bounds check that goes wrong on very large lengths.
        QTest::newRow("field too long") << QByteArray("OpusTags") + le32(0) + le32(1) + le32(0xFFFFFFFF) + "x";
        QTest::newRow("count missing") << QByteArray("OpusTags") + le32(0);
        QTest::newRow("other packet") << QByteArray("\x05vorbis");
    }
    void truncatedOrLyingCommentsGiveNothing()
    {
        QFETCH(QByteArray, packet);
        QVERIFY(!OggTags::fromCommentPacket(packet));
    }

    void aRealEncoderStreamSplitsCleanly_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::newRow("vorbis") << u"libvorbis"_s;
        QTest::newRow("opus") << u"libopus"_s;
        QTest::newRow("flac") << u"flac"_s;
    }
    void aRealEncoderStreamSplitsCleanly()
    {
        QFETCH(QString, codec);
        const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
        // Only a missing ffmpeg skips the test; one without the row's encoder fails at the exit
        // code below.
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is not installed");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"a.ogg"_s);
        QProcess process;
        process.start(ffmpeg, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"sine=duration=2"_s, u"-c:a"_s, codec, u"-metadata"_s, u"TITLE=Real"_s, u"-metadata"_s,
                               u"ARTIST=Encoder"_s, u"-f"_s, u"ogg"_s, path});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stream = file.readAll();
        OggPageSplitter splitter;
        const Run run = feed(splitter, stream, {333});
        QByteArray joined;
        for (const OggPage &p : run.pages)
            joined.append(p.bytes);
        // Equality with the whole file also shows that nothing was skipped and nothing is still
        // pending at the end.
        QCOMPARE(joined, stream);
        QCOMPARE(splitter.crcFailures(), 0);
        QVERIFY(splitter.headersComplete());
        const std::optional<OggTags> tags = OggTags::fromHeaderPages(splitter.headerBytes());
        QVERIFY(tags);
        QCOMPARE(tags->title, u"Real"_s);
        QCOMPARE(tags->artist, u"Encoder"_s);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOggPageSplitter)
#include "tst_oggpagesplitter.moc"
