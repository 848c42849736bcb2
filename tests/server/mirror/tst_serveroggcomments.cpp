// The mirrors' reader of Ogg comment headers: the title of each chained stream, from Vorbis and Opus, whole or in
// pieces, with junk around it, and nothing (and bounded memory) from headers that lie about their sizes.
#include "server/mirror/oggcomments.h"

#include <QTest>

#include <ogg/ogg.h>

#include <cstring>

namespace {

std::string le32(std::uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A comment header packet with the given comments ("KEY=value"); `count` overrides the number of comments told.
std::string commentPacket(bool opus, const std::vector<std::string> &comments, long long count = -1)
{
    std::string out = opus ? std::string("OpusTags") : std::string("\x03vorbis", 7);
    out += le32(5) + "tests";
    out += le32(static_cast<std::uint32_t>(count < 0 ? static_cast<long long>(comments.size()) : count));
    for (const std::string &comment : comments)
        out += le32(static_cast<std::uint32_t>(comment.size())) + comment;
    if (!opus)
        out += '\x01';
    return out;
}

std::string identPacket(bool opus)
{
    if (opus)
        return std::string("OpusHead\x01\x01\x38\x01\x80\xbb\x00\x00\x00\x00\x00", 19);
    std::string out("\x01vorbis", 7);
    out += le32(0) + std::string(1, '\x01') + le32(44100) + le32(0) + le32(96000) + le32(0);
    out += '\xb8';
    out += '\x01';
    return out;
}

// One logical stream made with libogg: identification header, the comment header (on pages of at most `pageFill`
// bytes) and an audio packet; `ident` replaces the identification header.
std::string chain(int serial, bool opus, const std::string &comment, long pageFill = 4096,
                  const std::string &ident = {})
{
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    std::string out;
    const auto drain = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush_fill(&stream, &page, pageFill)
                     : ogg_stream_pageout_fill(&stream, &page, pageFill)) {
            out.append(reinterpret_cast<const char *>(page.header), static_cast<std::size_t>(page.header_len));
            out.append(reinterpret_cast<const char *>(page.body), static_cast<std::size_t>(page.body_len));
        }
    };
    const std::string packets[] = {ident.empty() ? identPacket(opus) : ident, comment, std::string(300, '\x55')};
    for (int i = 0; i < 3; ++i) {
        ogg_packet packet{};
        packet.packet = reinterpret_cast<unsigned char *>(const_cast<char *>(packets[i].data()));
        packet.bytes = static_cast<long>(packets[i].size());
        packet.b_o_s = i == 0;
        packet.e_o_s = i == 2;
        packet.granulepos = i == 2 ? 960 : 0;
        packet.packetno = i;
        ogg_stream_packetin(&stream, &packet);
        drain(i != 1);
    }
    drain(true);
    ogg_stream_clear(&stream);
    return out;
}

// What the reader may hold at most: the largest comment header it reads, two pages of 64 KiB and libogg's slack.
constexpr std::size_t kMemoryBound = OggCommentReader::kMaxCommentBytes + 192 * 1024;

QStringList titlesFrom(const std::string &stream, std::size_t piece, std::size_t *peakBytes = nullptr)
{
    OggCommentReader reader;
    QStringList titles;
    std::size_t peak = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.feed(stream.data() + at, std::min(piece, stream.size() - at),
                    [&](const std::string &title) { titles << QString::fromStdString(title); });
        peak = std::max(peak, reader.bufferBytes());
    }
    if (peakBytes)
        *peakBytes = peak;
    return titles;
}

} // namespace

class TestServerOggComments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsEachChainsTitle_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("titles");
        const auto bytes = [](const std::string &s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); };
        const std::string vorbis = chain(1, false, commentPacket(false, {"TITLE=Slow Tide", "ARTIST=Mara Veld"}));
        const std::string opus = chain(2, true, commentPacket(true, {"artist=Juno Park", "title=Drift"}));
        QTest::newRow("vorbis") << bytes(vorbis) << QStringList{QStringLiteral("Mara Veld \u2013 Slow Tide")};
        QTest::newRow("opus, keys in lower case")
            << bytes(opus) << QStringList{QStringLiteral("Juno Park \u2013 Drift")};
        QTest::newRow("title only") << bytes(chain(3, true, commentPacket(true, {"ENCODER=x", "TITLE=Only"})))
                                    << QStringList{QStringLiteral("Only")};
        QTest::newRow("artist only") << bytes(chain(4, false, commentPacket(false, {"ARTIST=Ottoline"})))
                                     << QStringList{QStringLiteral("Ottoline")};
        QTest::newRow("neither") << bytes(chain(5, false, commentPacket(false, {"GENRE=Jazz"}))) << QStringList{};
        QTest::newRow("UTF-8 and control characters")
            << bytes(chain(6, true, commentPacket(true, {"TITLE= Café\tNaïve ", "ARTIST=Emil Sørensen"})))
            << QStringList{QStringLiteral("Emil Sørensen \u2013 Café Naïve")};
        // A comment header spread over many small pages (libogg continues the packet from page to page).
        const std::string longComment(3000, 'x');
        QTest::newRow("comment split across pages")
            << bytes(chain(7, false, commentPacket(false, {"DESCRIPTION=" + longComment, "TITLE=Split"}), 256))
            << QStringList{QStringLiteral("Split")};
        QTest::newRow("chained") << bytes(vorbis + opus + vorbis)
                                 << QStringList{QStringLiteral("Mara Veld \u2013 Slow Tide"),
                                                QStringLiteral("Juno Park \u2013 Drift"),
                                                QStringLiteral("Mara Veld \u2013 Slow Tide")};
        QTest::newRow("junk before, between and after")
            << bytes("garbage OggS but not a page" + vorbis + std::string(5000, '\xff') + opus + "OggS\x00")
            << QStringList{QStringLiteral("Mara Veld \u2013 Slow Tide"), QStringLiteral("Juno Park \u2013 Drift")};
        // Joined in the middle of a chain: nothing until the next chain starts.
        QTest::newRow("joined mid-chain")
            << bytes(vorbis.substr(vorbis.size() / 2) + opus) << QStringList{QStringLiteral("Juno Park \u2013 Drift")};
        std::string damaged = vorbis;
        damaged[damaged.find("Slow")] = 'F'; // the page's checksum no longer fits
        QTest::newRow("bad checksum") << bytes(damaged + opus) << QStringList{QStringLiteral("Juno Park \u2013 Drift")};
        QTest::newRow("huge declared comment length") << bytes(chain(8, false,
                                                                     std::string("\x03vorbis", 7) + le32(5) + "tests" +
                                                                         le32(1) + le32(0xFFFFFFF0u) + "TITLE=Liar") +
                                                               opus)
                                                      << QStringList{QStringLiteral("Juno Park \u2013 Drift")};
        QTest::newRow("huge declared comment count")
            << bytes(chain(9, true, commentPacket(true, {"TITLE=Many"}, 0x7FFFFFFF))) << QStringList{};
        QTest::newRow("huge vendor length")
            << bytes(chain(10, true, std::string("OpusTags") + le32(0xFFFFFFFFu) + "x")) << QStringList{};
        QTest::newRow("not Vorbis or Opus") << bytes(chain(11, false, commentPacket(false, {"TITLE=Theora"}), 4096,
                                                           std::string("\x80theora", 7) + std::string(35, '\x01')))
                                            << QStringList{};
    }

    void readsEachChainsTitle()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, titles);
        const std::string data(stream.constData(), static_cast<std::size_t>(stream.size()));
        // Whole, and in pieces that cut through every header: the outcome is the same.
        QCOMPARE(titlesFrom(data, data.size() + 1), titles);
        QCOMPARE(titlesFrom(data, 7), titles);
        QCOMPARE(titlesFrom(data, 1), titles);
    }

    void aHugeCommentHeaderIsGivenUp()
    {
        // Pictures in the comments, more than the reader keeps: that chain has no title, the next one does.
        const std::string picture(OggCommentReader::kMaxCommentBytes + 1000, 'p');
        const std::string stream =
            chain(1, false, commentPacket(false, {"METADATA_BLOCK_PICTURE=" + picture, "TITLE=Hidden"}), 65025) +
            chain(2, false, commentPacket(false, {"TITLE=Shown"}));
        std::size_t peak = 0;
        QCOMPARE(titlesFrom(stream, 64 * 1024, &peak), QStringList{QStringLiteral("Shown")});
        QVERIFY2(peak <= kMemoryBound, qPrintable(QString::number(peak)));
    }

    void junkKeepsMemoryBounded()
    {
        // Megabytes of what looks like the start of pages, and of plain noise: libogg skips them page by page.
        std::string junk;
        for (int i = 0; junk.size() < 4 * 1024 * 1024; ++i)
            junk += i % 3 == 0 ? std::string("OggS\x00\x02", 6) : std::string(997, static_cast<char>(i * 37));
        std::size_t peak = 0;
        QCOMPARE(titlesFrom(junk, 100000, &peak), QStringList{});
        QVERIFY2(peak <= kMemoryBound, qPrintable(QString::number(peak)));
    }

    void titlesAreBounded()
    {
        const std::string stream = chain(1, true, commentPacket(true, {"TITLE=" + std::string(100000, 'a')}));
        const QStringList titles = titlesFrom(stream, 4096);
        QCOMPARE(titles.size(), 1);
        QCOMPARE(titles.first().size(), static_cast<qsizetype>(OggCommentReader::kMaxTitleBytes));
    }
};

QTEST_GUILESS_MAIN(TestServerOggComments)
#include "tst_serveroggcomments.moc"
