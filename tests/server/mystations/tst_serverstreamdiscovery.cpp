// The parts of stream discovery that read bytes and texts, tested directly against the server library: recognising
// audio by its first bytes, telling the kind of a body, and reading HLS and HTML details the end-to-end pages do
// not cover.
#include "server/mystations/streamdiscovery.h"

#include <QTest>

#include <string>

Q_DECLARE_METATYPE(BodyKind)

namespace {

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
std::string mp3Frames(int count)
{
    std::string frame = std::string("\xFF\xFB\x90\x64", 4) + std::string(417 - 4, '\x11');
    std::string out;
    for (int i = 0; i < count; ++i)
        out += frame;
    return out;
}

// ADTS, AAC LC, 44.1 kHz, stereo, 200 bytes a frame.
std::string adtsFrames(int count)
{
    const unsigned length = 200;
    std::string header("\xFF\xF1\x50\x80\x00\x1F\xFC", 7);
    header[3] = static_cast<char>(0x80 | ((length >> 11) & 0x03));
    header[4] = static_cast<char>((length >> 3) & 0xFF);
    header[5] = static_cast<char>(((length & 0x07) << 5) | 0x1F);
    std::string out;
    for (int i = 0; i < count; ++i)
        out += header + std::string(length - 7, '\x22');
    return out;
}

std::string oggWith(const std::string &packet)
{
    std::string page("OggS\x00\x02", 6);
    page += std::string(20, '\x00');
    page += '\x01';
    page += static_cast<char>(packet.size());
    return page + packet;
}

std::string vorbisHead(int nominalBitrate)
{
    std::string head("\x01vorbis", 7);
    head += std::string("\x00\x00\x00\x00", 4); // version
    head += '\x02';                             // channels
    head += std::string("\x44\xAC\x00\x00", 4); // 44100 Hz
    head += std::string("\x00\x00\x00\x00", 4); // maximum
    for (int i = 0; i < 4; ++i)
        head += static_cast<char>((nominalBitrate >> (8 * i)) & 0xFF);
    head += std::string("\x00\x00\x00\x00\xB8\x01", 6);
    return head;
}

} // namespace

class TestServerStreamDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sniffsAudio_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("bitrate");
        const auto bytes = [](const std::string &s) { return QByteArray::fromStdString(s); };
        QTest::newRow("MP3 frames") << bytes(mp3Frames(3)) << QStringLiteral("mp3") << QStringLiteral("MP3") << 128;
        // A listener joins a stream in the middle of a frame.
        QTest::newRow("MP3 joined mid-frame")
            << bytes(std::string(150, '\x07') + mp3Frames(3)) << QStringLiteral("mp3") << QStringLiteral("MP3") << 128;
        QTest::newRow("ID3 then MP3") << bytes(std::string("ID3\x04\x00\x00\x00\x00\x00\x0A", 10) +
                                               std::string(10, '\x00') + mp3Frames(2))
                                      << QStringLiteral("mp3") << QStringLiteral("MP3") << 128;
        QTest::newRow("ADTS frames") << bytes(adtsFrames(3)) << QStringLiteral("aac") << QStringLiteral("AAC") << 0;
        QTest::newRow("Ogg Vorbis") << bytes(oggWith(vorbisHead(96000))) << QStringLiteral("ogg")
                                    << QStringLiteral("OGG") << 96;
        QTest::newRow("Ogg Opus") << bytes(oggWith(std::string("OpusHead\x01\x02", 10))) << QStringLiteral("ogg")
                                  << QStringLiteral("OPUS") << 0;
        QTest::newRow("FLAC") << bytes("fLaC\x00\x00\x00\x22") << QStringLiteral("flac") << QStringLiteral("FLAC") << 0;
        // One sync word whose successor is not where its header says is chance, not MP3.
        QTest::newRow("a lone sync word")
            << bytes(std::string("\xFF\xFB\x90\x64", 4) + std::string(600, '\x11')) << QString() << QString() << 0;
        QTest::newRow("HTML") << bytes("<!DOCTYPE html><html><head><title>x</title></head></html>") << QString()
                              << QString() << 0;
        QTest::newRow("empty") << QByteArray() << QString() << QString() << 0;
    }

    void sniffsAudio()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QFETCH(QString, codec);
        QFETCH(int, bitrate);
        const AudioSniff sniff = sniffAudio(bytes.toStdString());
        QCOMPARE(QString::fromStdString(sniff.type), type);
        QCOMPARE(QString::fromStdString(sniff.codec), codec);
        QCOMPARE(sniff.bitrate, bitrate);
    }

    void classifiesBodies_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<BodyKind>("kind");
        const QString page = QStringLiteral("http://radio.example/listen");
        QTest::newRow("PLS as text") << QStringLiteral("text/plain") << page
                                     << QByteArray("\xEF\xBB\xBF  [Playlist]\nFile1=http://a/\n") << BodyKind::Pls;
        QTest::newRow("bare address list")
            << QStringLiteral("audio/x-mpegurl") << page << QByteArray("http://a.example/live\n") << BodyKind::M3u;
        QTest::newRow("M3U by name") << QStringLiteral("application/octet-stream")
                                     << QStringLiteral("http://radio.example/s.m3u?x=1") << QByteArray("live.mp3\n")
                                     << BodyKind::M3u;
        QTest::newRow("HLS") << QStringLiteral("application/vnd.apple.mpegurl") << page
                             << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\na.ts\n") << BodyKind::Hls;
        QTest::newRow("extended M3U") << QStringLiteral("audio/x-mpegurl") << page
                                      << QByteArray("#EXTM3U\n#EXTINF:-1,Live\nhttp://a/\n") << BodyKind::M3u;
        QTest::newRow("XSPF") << QStringLiteral("application/xml") << page
                              << QByteArray("<?xml version=\"1.0\"?>\n<playlist version=\"1\"/>") << BodyKind::Xspf;
        QTest::newRow("ASX in capitals") << QStringLiteral("video/x-ms-asf") << page
                                         << QByteArray("<ASX version=\"3.0\"></ASX>") << BodyKind::Asx;
        QTest::newRow("HTML") << QStringLiteral("text/html") << page << QByteArray("<p>hello") << BodyKind::Html;
        QTest::newRow("HTML unlabelled") << QString() << page << QByteArray("<!doctype html><html></html>")
                                         << BodyKind::Html;
        QTest::newRow("labelled audio") << QStringLiteral("audio/mpeg") << page << QByteArray(64, '\0')
                                        << BodyKind::Audio;
        QTest::newRow("unknown") << QStringLiteral("application/octet-stream") << page << QByteArray(64, '\0')
                                 << BodyKind::Unknown;
    }

    void classifiesBodies()
    {
        QFETCH(QString, contentType);
        QFETCH(QString, url);
        QFETCH(QByteArray, body);
        QFETCH(BodyKind, kind);
        QCOMPARE(classifyBody(contentType.toStdString(), url.toStdString(), body.toStdString()), kind);
    }

    void readsHlsVariants_data()
    {
        QTest::addColumn<QByteArray>("playlist");
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QString>("codec");
        QTest::newRow("media playlist") << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\na.ts\n") << 0
                                        << QString();
        QTest::newRow("highest variant") << QByteArray("#EXTM3U\n"
                                                       "#EXT-X-STREAM-INF:BANDWIDTH=320000,CODECS=\"mp4a.40.2\"\nhi\n"
                                                       "#EXT-X-STREAM-INF:BANDWIDTH=48000,CODECS=\"mp4a.40.5\"\nlo\n")
                                         << 320 << QStringLiteral("AAC");
        // AVERAGE-BANDWIDTH also ends in "BANDWIDTH="; it must not be read as the peak.
        QTest::newRow("average first") << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=50000,"
                                                     "BANDWIDTH=64000,CODECS=\"mp4a.40.34\"\nx\n")
                                       << 64 << QStringLiteral("MP3");
        QTest::newRow("average last") << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000,"
                                                    "AVERAGE-BANDWIDTH=96000,CODECS=\"opus\"\nx\n")
                                      << 128 << QStringLiteral("OPUS");
    }

    void readsHlsVariants()
    {
        QFETCH(QByteArray, playlist);
        QFETCH(int, bitrate);
        QFETCH(QString, codec);
        const HlsInfo info = parseHls(playlist.toStdString());
        QCOMPARE(info.bitrate, bitrate);
        QCOMPARE(QString::fromStdString(info.codec), codec);
    }

    // Pages are rarely well formed: unquoted and oddly cased attributes, a <base>, an icon after other links.
    void readsUntidyPages()
    {
        const std::string html = "<HTML><HEAD><BASE HREF=\"http://cdn.example/site/\">"
                                 "<LINK REL=stylesheet HREF=a.css><link rel='apple-touch-icon' href=touch.png>"
                                 "<link rel=\"Shortcut Icon\" href=\"/fav.ico\">"
                                 "<title>\n  Caf&eacute;   &#x2764; Radio &amp; More\n</title></HEAD><BODY>"
                                 "<a href=\"tune.PLS?id=3\">PLS</a><a href=page.html>no</a>"
                                 "<video><source src=movie.mp4 type=video/mp4></video>"
                                 "<audio><source src=live.ogg></audio><source src=other.aac type=\"audio/aac\">"
                                 "</BODY></HTML>";
        const ParsedPage page = parseHtml(html, "http://radio.example/index.html");
        QCOMPARE(page.name, std::string("Caf&eacute; \xE2\x9D\xA4 Radio & More"));
        QCOMPARE(page.favicon, std::string("http://cdn.example/fav.ico"));
        QStringList urls;
        for (const PlaylistEntry &entry : page.entries)
            urls << QString::fromStdString(entry.url);
        QCOMPARE(urls, (QStringList{QStringLiteral("http://cdn.example/site/tune.PLS?id=3"),
                                    QStringLiteral("http://cdn.example/site/live.ogg"),
                                    QStringLiteral("http://cdn.example/site/other.aac")}));
    }

    void malformedXmlGivesNoEntries()
    {
        QVERIFY(parseXspf("<playlist><trackList><track><location>/a</location>", "http://x/").entries.empty());
        QVERIFY(parseAsx("<asx><entry><ref href=\"/a\"></entry></asx>", "http://x/").entries.empty());
        QCOMPARE(parseAsx("<asx><entry><ref href=\"/a\"/></entry></asx>", "http://x/").entries.size(), std::size_t{1});
        // Not the format asked for: a different root.
        QVERIFY(parseXspf("<asx><entry><ref href=\"/a\"/></entry></asx>", "http://x/").entries.empty());
    }
};

QTEST_GUILESS_MAIN(TestServerStreamDiscovery)
#include "tst_serverstreamdiscovery.moc"
