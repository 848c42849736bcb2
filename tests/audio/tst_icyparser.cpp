/*
 * Feeds hand-built ICY bodies, runs of audio bytes with length-prefixed metadata blocks between
 * them, to the parser and compares both results: the titles it returns and the audio it appends to
 * an optional buffer. The helpers at the top pad the blocks, interleave them with audio and cut
 * the body into slices, so that tests can place the boundaries where they want. Splitting keeps
 * state from one feed() to the next until reset(). Reading a title out of a single block is a
 * static step and gets its own table of cases.
 */
#include "services/icyparser.h"

#include <QTest>

using namespace mirelune;

namespace {

QByteArray metadataBlock(const QByteArray &text)
{
    // The length byte counts units of 16 bytes, so the size is rounded up: 16 characters give 1,
    // 17 give 2. Empty text gives 0, and the block is then a lone zero byte. One byte holds at
    // most 255 units, so text must not exceed 4080 bytes.
    const int blocks = static_cast<int>((text.size() + 15) / 16);
    QByteArray block(1, static_cast<char>(blocks));
    block += text;
    // Zeros fill the last unit: 33 characters take 3 units, so 48 - 33 = 15 zeros follow.
    block += QByteArray(blocks * 16 - text.size(), '\0');
    return block;
}

// A body with `metaint` audio bytes (a counting pattern) before each given block.
QByteArray icyBody(int metaint, const QList<QByteArray> &blocks, QByteArray *audio = nullptr)
{
    QByteArray body;
    // The counter runs on from one run to the next, so with a metaint of 100 the second run begins
    // at 100. Lost, doubled or swapped bytes then show up when the audio is compared.
    int n = 0;
    for (const QByteArray &block : blocks) {
        QByteArray run(metaint, '\0');
        for (char &c : run)
            c = static_cast<char>(n++ & 0x7f);
        if (audio)
            *audio += run;
        body += run;
        body += block;
    }
    return body;
}

// All slices go to the same parser, so a length byte or title cut in two must survive between
// calls. The last slice is shortened to what is left, and chunk must be above zero or the loop
// would not advance.
QStringList feedInChunks(IcyParser &parser, const QByteArray &body, qsizetype chunk, QByteArray *audio = nullptr)
{
    QStringList titles;
    for (qsizetype i = 0; i < body.size(); i += chunk)
        titles += parser.feed(QByteArrayView(body).sliced(i, std::min(chunk, body.size() - i)), audio);
    return titles;
}

} // namespace

class TestIcyParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lengthByteFollowsExactlyMetaintAudioBytes()
    {
        // Byte 16000 is the length byte; 2 means 32 bytes of metadata, then audio again.
        QByteArray body(16000, 'a');
        QByteArray meta("StreamTitle='X';");
        meta += QByteArray(32 - meta.size(), '\0');
        body += char(2) + meta + QByteArray(5, 'b');
        IcyParser parser(16000);
        QByteArray audio;
        const QStringList titles = parser.feed(body, &audio);
        QCOMPARE(titles, QStringList{QStringLiteral("X")});
        QCOMPARE(audio, QByteArray(16000, 'a') + QByteArray(5, 'b'));
    }

    void zeroLengthByteMeansNoMetadata()
    {
        // The count to the next length byte starts again after each zero. The final "cc" is half a
        // run and still has to come out at once, not wait for the other two bytes.
        QByteArray body = QByteArray(4, 'a') + char(0) + QByteArray(4, 'b') + char(0) + QByteArray(2, 'c');
        IcyParser parser(4);
        QByteArray audio;
        QVERIFY(parser.feed(body, &audio).isEmpty());
        QCOMPARE(audio, QByteArray("aaaabbbbcc"));
    }

    void chunkBoundariesDoNotMatter_data()
    {
        QTest::addColumn<int>("chunk");
        // The sizes sit just below, at and above the 16-byte unit and the 8192-byte interval. The
        // last one is larger than the whole body, which then arrives in a single call.
        for (int chunk : {1, 2, 3, 15, 16, 17, 100, 8191, 8192, 8193, 1 << 20})
            QTest::newRow(qPrintable(QString::number(chunk))) << chunk;
    }
    void chunkBoundariesDoNotMatter()
    {
        QFETCH(int, chunk);
        const int metaint = 8192;
        QByteArray expectedAudio;
        // The 4000 bytes of junk need a length byte of 250, which is negative where char is
        // signed, so the parser must read it as unsigned. Neither that block nor the empty one may
        // add a title.
        const QByteArray body = icyBody(metaint,
                                        {metadataBlock("StreamTitle='One';StreamUrl='';"), QByteArray(1, '\0'),
                                         metadataBlock("StreamTitle='Two';"), metadataBlock(QByteArray(4000, 'x'))},
                                        &expectedAudio);
        IcyParser parser(metaint);
        QByteArray audio;
        QCOMPARE(feedInChunks(parser, body, chunk, &audio),
                 (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
        QCOMPARE(audio, expectedAudio);
    }

    void sameTitleIsEmittedOnceAndJunkBlocksKeepTheLastTitle()
    {
        // Block by block: A is reported, its repeat is not, the garbage leaves A as the last
        // title, so the next A is silent too. The empty title is a real change and comes out as an
        // empty string, after which A is new again.
        const QByteArray body =
            icyBody(100, {metadataBlock("StreamTitle='A';"), metadataBlock("StreamTitle='A';"),
                          metadataBlock("garbage without a title"), metadataBlock("StreamTitle='A';"),
                          metadataBlock("StreamTitle='';"), metadataBlock("StreamTitle='A';")});
        IcyParser parser(100);
        QCOMPARE(parser.feed(body), (QStringList{QStringLiteral("A"), QString(), QStringLiteral("A")}));
    }

    void parseTitle_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<bool>("hasTitle");
        QTest::addColumn<QString>("title");
        QTest::newRow("padded") << QByteArray("StreamTitle='Artist - Song';StreamUrl='';") + QByteArray(7, '\0') << true
                                << QStringLiteral("Artist - Song");
        QTest::newRow("empty title") << QByteArray("StreamTitle='';") << true << QString();
        // The title ends at the first quote followed by a semicolon, even if another such pair
        // comes later.
        QTest::newRow("shortest match") << QByteArray("StreamTitle='It';s';") << true << QStringLiteral("It");
        // A quote alone does not end the title, because no semicolon follows it.
        QTest::newRow("quote inside") << QByteArray("StreamTitle='Rock 'n' Roll';") << true
                                      << QStringLiteral("Rock 'n' Roll");
        QTest::newRow("utf8") << QByteArray("StreamTitle='Bj\xc3\xb6rk \xe2\x80\x93 J\xc3\xb3ga';") << true
                              << QStringLiteral("Björk – Jóga");
        // Bytes that are not UTF-8 are the Latin-1 (Windows-1252) of older stream servers.
        QTest::newRow("latin1") << QByteArray("StreamTitle='Caf\xe9 Na\xefve \x96 S\xf8rensen';") << true
                                << QStringLiteral("Café Naïve – Sørensen");
        // 0x81 has no character in Windows-1252 and becomes U+FFFD; the other bytes map to their
        // printable signs.
        QTest::newRow("windows-1252 range")
            << QByteArray("StreamTitle='\x80 \x93q\x94 \x85 \x81';") << true << QStringLiteral("€ “q” … \uFFFD");
        QTest::newRow("not utf8 at all") << QByteArray("StreamTitle='a\xff\xfe b';") << true << QStringLiteral("aÿþ b");
        // 0xC3 opens a two-byte sequence that the title never completes, so it is read as a
        // single-byte character.
        QTest::newRow("cut utf8 sequence") << QByteArray("StreamTitle='Bj\xc3';") << true << QStringLiteral("BjÃ");
        QTest::newRow("overlong utf8") << QByteArray("StreamTitle='\xc0\xaf';") << true << QStringLiteral("À¯");
        // One invalid byte decides for the whole title: the first pair would be a valid é in
        // UTF-8, but the lone 0xE9 makes all of it Windows-1252.
        QTest::newRow("utf8 beside latin1")
            << QByteArray("StreamTitle='\xc3\xa9 \xe9';") << true << QStringLiteral("Ã© é");
        QTest::newRow("no field") << QByteArray("StreamUrl='x';") << false << QString();
        QTest::newRow("all zero") << QByteArray(48, '\0') << false << QString();
        QTest::newRow("unterminated") << QByteArray("StreamTitle='abc") << false << QString();
        QTest::newRow("line break") << QByteArray("StreamTitle='a\nb';") << false << QString();
        QTest::newRow("case") << QByteArray("streamtitle='a';") << false << QString();
        // The explicit length keeps the zero byte in the array; without it the constructor would
        // stop there.
        QTest::newRow("binary junk") << QByteArray("\x01\x02StreamTitle='\x7f\x03';\x00\x05", 20) << true
                                     << QStringLiteral("\x7f\x03");
    }
    void parseTitle()
    {
        QFETCH(QByteArray, block);
        QFETCH(bool, hasTitle);
        QFETCH(QString, title);
        const std::optional<QString> parsed = IcyParser::parseTitle(block);
        // Presence is compared before the value, which keeps "no title" (nullopt) apart from an
        // empty title.
        QCOMPARE(parsed.has_value(), hasTitle);
        if (hasTitle)
            QCOMPARE(*parsed, title);
    }

    void largestBlockIsReadWhole()
    {
        // 255 units of 16 bytes make 4080. The field name, quotes and semicolon take 15 of them,
        // which leaves 4065 for the title.
        QByteArray text = "StreamTitle='" + QByteArray(4080 - 15, 'z') + "';";
        QCOMPARE(text.size(), 4080);
        IcyParser parser(10);
        const QStringList titles =
            parser.feed(QByteArray(QByteArray(10, 'a') + char(255) + text + QByteArray(10, 'a')));
        QCOMPARE(titles.size(), 1);
        QCOMPARE(titles.first().size(), 4065);
    }

    void withoutMetaintEverythingIsAudio_data()
    {
        QTest::addColumn<qint64>("metaint");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-5);
    }
    void withoutMetaintEverythingIsAudio()
    {
        QFETCH(qint64, metaint);
        IcyParser parser(metaint);
        QByteArray audio;
        // The body holds both high bytes and a complete title field, so treating any part of it as
        // metadata would return a title or lose audio.
        const QByteArray body = QByteArray(3, char(255)) + "StreamTitle='x';";
        QVERIFY(parser.feed(body, &audio).isEmpty());
        QCOMPARE(audio, body);
    }

    void resetStartsOver()
    {
        IcyParser parser(4);
        // The length byte promises 16 bytes but only 8 arrive, so the parser is left inside a
        // block. Without the reset, the next body's first bytes would be taken as the rest of it.
        parser.feed(QByteArray(QByteArray("aaaa") + char(1) + "StreamTi"));
        parser.reset(4);
        QCOMPARE(parser.feed(icyBody(4, {metadataBlock("StreamTitle='B';")})), QStringList{QStringLiteral("B")});
    }
};

QTEST_GUILESS_MAIN(TestIcyParser)
#include "tst_icyparser.moc"
