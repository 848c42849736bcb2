#include "core/apperror.h"
#include "services/playlistfile.h"

#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

// Where playlists in these cases come from; nothing is ever contacted.
const QUrl kRemote(u"http://radio.example/lists/main.pls"_s);
const QUrl kLocal = QUrl::fromLocalFile(u"/music/lists/local.m3u"_s);

// Entries as "address | title", so a failure shows which entry differs.
QString row(const QUrl &url, const QString &title = {})
{
    return url.toString() + u" | "_s + title;
}
QString row(const QString &url, const QString &title = {})
{
    return row(QUrl(url), title);
}
QString fileRow(const QString &path, const QString &title = {})
{
    return row(QUrl::fromLocalFile(path), title);
}

// Text as a Windows editor saves "Unicode": UTF-16, little-endian.
QByteArray utf16le(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QStringList rows(const QList<PlaylistEntry> &entries)
{
    QStringList out;
    for (const PlaylistEntry &e : entries)
        out.append(row(e.url, e.title));
    return out;
}

QString messageOf(const QByteArray &data, PlaylistKind kind, const QUrl &base)
{
    try {
        parsePlaylist(data, kind, base);
    } catch (const AppError &e) {
        return e.message();
    }
    return u"(no error)"_s;
}

// `count` entries http://radio.example/<n> in the given format.
QByteArray manyEntries(PlaylistKind kind, int count)
{
    QByteArray out;
    switch (kind) {
    case PlaylistKind::pls:
        out = "[playlist]\n";
        for (int i = 0; i < count; ++i)
            out += "File" + QByteArray::number(i + 1) + "=http://radio.example/" + QByteArray::number(i) + "\n";
        break;
    case PlaylistKind::m3u:
        out = "#EXTM3U\n";
        for (int i = 0; i < count; ++i)
            out += "http://radio.example/" + QByteArray::number(i) + "\n";
        break;
    case PlaylistKind::xspf:
        out = R"(<playlist version="1" xmlns="http://xspf.org/ns/0/"><trackList>)";
        for (int i = 0; i < count; ++i)
            out += "<track><location>http://radio.example/" + QByteArray::number(i) + "</location></track>";
        out += "</trackList></playlist>";
        break;
    }
    return out;
}

// A playlist of one entry grown with comments to exactly `size` bytes.
QByteArray paddedTo(PlaylistKind kind, qsizetype size)
{
    QByteArray head;
    QByteArray tail;
    QByteArray commentOpen;
    QByteArray commentClose;
    switch (kind) {
    case PlaylistKind::pls:
        head = "[playlist]\nFile1=http://radio.example/x\n";
        commentOpen = ";";
        commentClose = "\n";
        break;
    case PlaylistKind::m3u:
        head = "#EXTM3U\nhttp://radio.example/x\n";
        commentOpen = "#";
        commentClose = "\n";
        break;
    case PlaylistKind::xspf:
        head = R"(<playlist version="1" xmlns="http://xspf.org/ns/0/"><trackList>)"
               "<track><location>http://radio.example/x</location></track></trackList>";
        tail = "</playlist>";
        commentOpen = "<!--";
        commentClose = "-->";
        break;
    }
    const qsizetype fill = size - head.size() - tail.size() - commentOpen.size() - commentClose.size();
    return head + commentOpen + QByteArray(fill, 'x') + commentClose + tail;
}

} // namespace

class TestPlaylistFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kindFor_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<int>("kind"); // -1: none
        const int none = -1;
        const int pls = int(PlaylistKind::pls);
        const int m3u = int(PlaylistKind::m3u);
        const int xspf = int(PlaylistKind::xspf);
        QTest::newRow("pls") << QUrl(u"http://a.example/listen.pls"_s) << QString() << pls;
        QTest::newRow("upper case, query") << QUrl(u"http://a.example/LISTEN.PLS?sid=1"_s) << QString() << pls;
        QTest::newRow("m3u") << QUrl(u"http://a.example/live.m3u"_s) << QString() << m3u;
        QTest::newRow("local m3u8") << QUrl::fromLocalFile(u"/m/Radio.M3U8"_s) << QString() << m3u;
        QTest::newRow("xspf") << QUrl(u"https://a.example/a.xspf"_s) << QString() << xspf;
        QTest::newRow("audio file") << QUrl(u"http://a.example/stream.mp3"_s) << QString() << none;
        QTest::newRow("no extension") << QUrl(u"http://a.example/pls"_s) << QString() << none;
        QTest::newRow("extension of a folder") << QUrl(u"http://a.example/x.pls/stream"_s) << QString() << none;
        QTest::newRow("extension in the query only") << QUrl(u"http://a.example/play?f=x.pls"_s) << QString() << none;
        QTest::newRow("extension beats content type")
            << QUrl(u"http://a.example/x.xspf"_s) << u"audio/x-scpls"_s << xspf;
        QTest::newRow("scpls") << QUrl(u"http://a.example/listen"_s) << u"audio/x-scpls"_s << pls;
        QTest::newRow("mpegurl with charset")
            << QUrl(u"http://a.example/listen"_s) << u"audio/x-mpegurl; charset=utf-8"_s << m3u;
        QTest::newRow("audio/mpegurl") << QUrl(u"http://a.example/listen"_s) << u"audio/mpegurl"_s << m3u;
        QTest::newRow("apple mpegurl") << QUrl(u"http://a.example/listen"_s) << u"application/vnd.apple.mpegurl"_s
                                       << m3u;
        QTest::newRow("x-mpegurl") << QUrl(u"http://a.example/listen"_s) << u"application/x-mpegurl"_s << m3u;
        QTest::newRow("xspf type, upper case")
            << QUrl(u"http://a.example/listen"_s) << u"Application/XSPF+XML"_s << xspf;
        QTest::newRow("audio type") << QUrl(u"http://a.example/listen"_s) << u"audio/mpeg"_s << none;
    }

    void kindFor()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, contentType);
        QFETCH(int, kind);
        const std::optional<PlaylistKind> found = playlistKindFor(url, contentType);
        QCOMPARE(found ? int(*found) : -1, kind);
    }

    void sniff_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("kind"); // -1: none
        QTest::newRow("pls after a BOM and blank line")
            << QByteArray("\xEF\xBB\xBF\r\n[Playlist]\r\nFile1=x") << int(PlaylistKind::pls);
        QTest::newRow("extended m3u") << QByteArray("#EXTM3U\n#EXTINF:-1,x\nhttp://a/x") << int(PlaylistKind::m3u);
        QTest::newRow("xspf with declaration")
            << QByteArray("<?xml version=\"1.0\"?>\n<playlist xmlns=\"http://xspf.org/ns/0/\">")
            << int(PlaylistKind::xspf);
        QTest::newRow("plain list of addresses") << QByteArray("http://a/x\n") << -1;
        QTest::newRow("web page") << QByteArray("<!DOCTYPE html><html>") << -1;
    }

    void sniff()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, kind);
        const std::optional<PlaylistKind> found = sniffPlaylistKind(data);
        QCOMPARE(found ? int(*found) : -1, kind);
    }

    void hls_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("hls");
        QTest::newRow("media playlist") << QByteArray("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
                                                      "#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:10.0,\nseg1.ts\n")
                                        << true;
        QTest::newRow("master playlist")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\nlow/index.m3u8\n") << true;
        QTest::newRow("alternative audio") << QByteArray("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\"\n") << true;
        QTest::newRow("BOM and CRLF") << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:6\r\nseg.aac\r\n")
                                      << true;
        QTest::newRow("list of stations")
            << QByteArray("#EXTM3U\n#EXTINF:-1,Radio One\nhttp://a.example/one\n") << false;
        QTest::newRow("tag named in a title")
            << QByteArray("#EXTM3U\n#EXTINF:-1,#EXT-X-TARGETDURATION fans\nhttp://a.example/one\n") << false;
        QTest::newRow("unknown tag with a known prefix")
            << QByteArray("#EXTM3U\n#EXT-X-MEDIAFOO:1\nhttp://a/x\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void hls()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, hls);
        QCOMPARE(isHlsPlaylist(data), hls);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QStringList>("expected");
        const int pls = int(PlaylistKind::pls);
        const int m3u = int(PlaylistKind::m3u);
        const int xspf = int(PlaylistKind::xspf);

        // PLS
        QTest::newRow("pls")
            << QByteArray("[playlist]\nNumberOfEntries=2\nFile1=http://a.example/one\nTitle1=One\nLength1=-1\n"
                          "File2=https://a.example/two\nTitle2=Two\nVersion=2\n")
            << pls << kRemote
            << QStringList{row(u"http://a.example/one"_s, u"One"_s), row(u"https://a.example/two"_s, u"Two"_s)};
        QTest::newRow("pls in number order, any case, wrong count")
            << QByteArray("[Playlist]\nnumberofentries=1\nfile10=http://a.example/ten\nTITLE2=Two\n"
                          "FILE2=http://a.example/two\nFile1=http://a.example/one\n")
            << pls << kRemote
            << QStringList{row(u"http://a.example/one"_s), row(u"http://a.example/two"_s, u"Two"_s),
                           row(u"http://a.example/ten"_s)};
        QTest::newRow("pls with BOM, CRLF, spaces and comments")
            << QByteArray("\xEF\xBB\xBF[playlist]\r\n; made by hand\r\n\r\n  File1 = http://a.example/x \r\n"
                          "Title1= Spaced Out \r\n")
            << pls << kRemote << QStringList{row(u"http://a.example/x"_s, u"Spaced Out"_s)};
        QTest::newRow("pls in Windows-1252")
            << QByteArray("[playlist]\nFile1=http://a.example/x\nTitle1=Caf\xE9 \x93M\xFAsica\x94\n") << pls << kRemote
            << QStringList{row(u"http://a.example/x"_s, u"Café “Música”"_s)};
        QTest::newRow("pls in UTF-8") << QByteArray("[playlist]\nFile1=http://a.example/x\nTitle1=Радио Ö\n") << pls
                                      << kRemote << QStringList{row(u"http://a.example/x"_s, u"Радио Ö"_s)};
        QTest::newRow("pls, another section ignored")
            << QByteArray("[playlist]\nFile1=http://a.example/one\n[extra]\nFile2=http://a.example/two\n") << pls
            << kRemote << QStringList{row(u"http://a.example/one"_s)};

        // M3U
        QTest::newRow("extended m3u")
            << QByteArray("#EXTM3U\n#EXTINF:-1,Radio One\nhttp://a.example/one\n#EXTINF:123,Artist - Song\n"
                          "http://a.example/two.mp3\n")
            << m3u << kRemote
            << QStringList{row(u"http://a.example/one"_s, u"Radio One"_s),
                           row(u"http://a.example/two.mp3"_s, u"Artist - Song"_s)};
        QTest::newRow("plain m3u") << QByteArray("http://a.example/one\nhttp://a.example/two") << m3u << kRemote
                                   << QStringList{row(u"http://a.example/one"_s), row(u"http://a.example/two"_s)};
        QTest::newRow("m3u with BOM, CRLF, comments and blank lines")
            << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n\r\n# kept for later\r\n#EXTINF:-1,One\r\n\r\n#EXTGRP:News\r\n"
                          "http://a.example/one\r\nhttp://a.example/two\r\n")
            << m3u << kRemote << QStringList{row(u"http://a.example/one"_s, u"One"_s), row(u"http://a.example/two"_s)};
        QTest::newRow("m3u with old Mac line ends")
            << QByteArray("#EXTM3U\r#EXTINF:-1,One\rhttp://a.example/one\r") << m3u << kRemote
            << QStringList{row(u"http://a.example/one"_s, u"One"_s)};
        QTest::newRow("EXTINF attributes with commas")
            << QByteArray("#EXTM3U\n#EXTINF:-1 tvg-logo=\"http://a.example/logo,1.png\" group-title=\"News\","
                          "World Service\nhttp://a.example/ws\n")
            << m3u << kRemote << QStringList{row(u"http://a.example/ws"_s, u"World Service"_s)};
        QTest::newRow("m3u in Windows-1252") << QByteArray("#EXTINF:-1,Radio Caf\xE9\nhttp://a.example/x\n") << m3u
                                             << kRemote << QStringList{row(u"http://a.example/x"_s, u"Radio Café"_s)};
        QTest::newRow("m3u in UTF-16 with BOM")
            << utf16le(u"\uFEFF#EXTM3U\nhttp://a/x\n"_s) << m3u << kRemote << QStringList{row(u"http://a/x"_s)};
        QTest::newRow("icy schemes and upper-case scheme")
            << QByteArray("icy://a.example:8000/live\nicyx://a.example/live\nHTTP://A.example/Up\n") << m3u << kRemote
            << QStringList{row(u"http://a.example:8000/live"_s), row(u"https://a.example/live"_s),
                           row(u"http://a.example/Up"_s)};
        QTest::newRow("other schemes skipped")
            << QByteArray("rtsp://a.example/x\nmms://a.example/x\nftp://a.example/x.mp3\njavascript:alert(1)\n"
                          "data:audio/mpeg;base64,AAAA\nhttp:///no-host\nhttp://a.example/kept\n")
            << m3u << kRemote << QStringList{row(u"http://a.example/kept"_s)};
        QTest::newRow("remote: relative entries resolve, files refused")
            << QByteArray("stream.mp3\n../up.aac\n/root.ogg\n//other.example/z\nfile:///etc/passwd\n"
                          "FILE:///etc/shadow\nC:\\Music\\a.mp3\n")
            << m3u << kRemote
            << QStringList{row(u"http://radio.example/lists/stream.mp3"_s), row(u"http://radio.example/up.aac"_s),
                           row(u"http://radio.example/root.ogg"_s), row(u"http://other.example/z"_s)};
        QTest::newRow("local: paths and file URLs")
            << QByteArray("song.mp3\n../other/x.ogg\n/abs/y.flac\nfile:///z/w.mp3\nMy Song #1?.mp3\nsub/./a%20b.mp3\n"
                          "C:\\Music\\a.mp3\nhttp://a.example/s\n")
            << m3u << kLocal
            << QStringList{fileRow(u"/music/lists/song.mp3"_s),
                           fileRow(u"/music/other/x.ogg"_s),
                           fileRow(u"/abs/y.flac"_s),
                           fileRow(u"/z/w.mp3"_s),
                           fileRow(u"/music/lists/My Song #1?.mp3"_s),
                           fileRow(u"/music/lists/sub/a%20b.mp3"_s),
                           row(u"http://a.example/s"_s)};
        QTest::newRow("no base: only absolute web addresses")
            << QByteArray("song.mp3\nfile:///z/w.mp3\nhttp://a.example/s\n") << m3u << QUrl()
            << QStringList{row(u"http://a.example/s"_s)};

        // XSPF
        QTest::newRow("xspf")
            << QByteArray(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
                   "  <title>My list</title>\n"
                   "  <trackList>\n"
                   "    <track><location>http://a.example/one</location>\n"
                   "      <title>One</title><creator>Station</creator></track>\n"
                   "    <track><title>  Two\n"
                   "      lines </title><location> http://a.example/two </location></track>\n"
                   "    <track><location>http://a.example/three</location><creator>Only Creator</creator></track>\n"
                   "  </trackList>\n"
                   "</playlist>")
            << xspf << kRemote
            << QStringList{row(u"http://a.example/one"_s, u"Station - One"_s),
                           row(u"http://a.example/two"_s, u"Two lines"_s),
                           row(u"http://a.example/three"_s, u"Only Creator"_s)};
        QTest::newRow("xspf: first playable location, foreign elements, track without one")
            << QByteArray(
                   "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"\n"
                   "    xmlns:vlc=\"http://www.videolan.org/vlc/playlist/ns/0/\">\n"
                   "  <trackList>\n"
                   "    <track><location>rtsp://a.example/x</location><location>http://a.example/alt</location>\n"
                   "      <extension application=\"http://www.videolan.org/vlc/playlist/0\">"
                   "<vlc:id>0</vlc:id></extension></track>\n"
                   "    <track><title>Nothing to play</title></track>\n"
                   "    <track><location>file:///etc/passwd</location></track>\n"
                   "  </trackList>\n"
                   "  <extension application=\"x\"><trackList><track>"
                   "<location>http://a.example/hidden</location></track></trackList></extension>\n"
                   "</playlist>")
            << xspf << kRemote << QStringList{row(u"http://a.example/alt"_s)};
        QTest::newRow("xspf: local relative and file locations")
            << QByteArray("<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList>\n"
                          "<track><location>sub/a.mp3</location></track>"
                          "<track><location>file:///music/b.mp3</location></track>\n</trackList></playlist>")
            << xspf << kLocal << QStringList{fileRow(u"/music/lists/sub/a.mp3"_s), fileRow(u"/music/b.mp3"_s)};
        QTest::newRow("xspf: prefixed namespace")
            << QByteArray("<x:playlist version=\"1\" xmlns:x=\"http://xspf.org/ns/0/\"><x:trackList>\n"
                          "<x:track><x:location>http://a.example/p</x:location><x:title>P</x:title></x:track>"
                          "</x:trackList></x:playlist>")
            << xspf << kRemote << QStringList{row(u"http://a.example/p"_s, u"P"_s)};
        QTest::newRow("xspf: without a namespace")
            << QByteArray("<playlist version=\"1\"><trackList><track><location>http://a.example/n</location>"
                          "</track></trackList></playlist>")
            << xspf << kRemote << QStringList{row(u"http://a.example/n"_s)};
        QTest::newRow("xspf: declared Latin-1, escaped characters")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<playlist xmlns=\"http://xspf.org/ns/0/\">"
                          "<trackList><track><location>http://a.example/x?a=1&amp;b=2</location>"
                          "<title>Caf\xE9 &amp; Bar &#x263A;</title></track></trackList></playlist>")
            << xspf << kRemote << QStringList{row(u"http://a.example/x?a=1&b=2"_s, u"Café & Bar ☺"_s)};
    }

    void parse()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, kind);
        QFETCH(QUrl, base);
        QFETCH(QStringList, expected);
        QCOMPARE(rows(parsePlaylist(data, PlaylistKind(kind), base)), expected);
    }

    void errors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QString>("message");
        const int pls = int(PlaylistKind::pls);
        const int m3u = int(PlaylistKind::m3u);
        const int xspf = int(PlaylistKind::xspf);
        const QUrl plsUrl(u"http://radio.example/listen.pls"_s);
        const QUrl m3uUrl = QUrl::fromLocalFile(u"/music/Radio.m3u"_s);
        const QUrl xspfUrl(u"http://radio.example/a/list.xspf?token=1"_s);
        const QString noEntries = u"“listen.pls” lists no stream or file that can be played."_s;
        const QString dtd = u"“list.xspf” was not opened because it contains a document type declaration, which "
                            "XSPF playlists do not use."_s;

        QTest::newRow("web page as pls") << QByteArray("<html><body>Not found</body></html>") << pls << plsUrl
                                         << u"“listen.pls” is not a PLS playlist."_s;
        QTest::newRow("empty pls") << QByteArray() << pls << plsUrl << u"“listen.pls” is not a PLS playlist."_s;
        QTest::newRow("pls without a playable entry")
            << QByteArray("[playlist]\nFile1=rtsp://a.example/x\nFile2=file:///etc/passwd\nTitle3=alone\n") << pls
            << plsUrl << noEntries;
        QTest::newRow("pls header only") << QByteArray("[playlist]\nNumberOfEntries=3\n") << pls << plsUrl << noEntries;
        QTest::newRow("web page as m3u") << QByteArray("\n<!DOCTYPE html>\n<html>\nhttp://a.example/x\n") << m3u
                                         << m3uUrl << u"“Radio.m3u” is not an M3U playlist."_s;
        QTest::newRow("audio as m3u") << QByteArray("ID3\x04\0\0\0\0\x01\x02\xFF\xFB\x90\x64", 14) << m3u << m3uUrl
                                      << u"“Radio.m3u” is not an M3U playlist."_s;
        QTest::newRow("pls content as m3u") << QByteArray("[playlist]\nFile1=http://a.example/x\n") << m3u << m3uUrl
                                            << u"“Radio.m3u” is not an M3U playlist."_s;
        QTest::newRow("m3u of comments") << QByteArray("#EXTM3U\n#EXTINF:-1,Lonely title\n\n") << m3u << m3uUrl
                                         << u"“Radio.m3u” lists no stream or file that can be played."_s;
        QTest::newRow("entity expansion bomb")
            << QByteArray(
                   "<?xml version=\"1.0\"?>\n"
                   "<!DOCTYPE playlist [\n"
                   "  <!ENTITY a "
                   "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                   "aa\">\n"
                   "  <!ENTITY b "
                   "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                   "  <!ENTITY c "
                   "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                   "  <!ENTITY d "
                   "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
                   "  <!ENTITY e "
                   "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
                   "]>\n"
                   "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList><track>\n"
                   "<location>http://a.example/x</location><title>&e;</title></track></trackList></playlist>")
            << xspf << xspfUrl << dtd;
        QTest::newRow("external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE playlist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                          "<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track>"
                          "<location>http://a.example/x</location>\n<title>&x;</title></track></trackList></playlist>")
            << xspf << xspfUrl << dtd;
        QTest::newRow("web page as xspf") << QByteArray("<!DOCTYPE html>\n<html><body></body></html>") << xspf
                                          << xspfUrl << u"“list.xspf” is not an XSPF playlist."_s;
        QTest::newRow("text as xspf") << QByteArray("#EXTM3U\nhttp://a.example/x\n") << xspf << xspfUrl
                                      << u"“list.xspf” is not an XSPF playlist."_s;
        QTest::newRow("empty xspf") << QByteArray() << xspf << xspfUrl << u"“list.xspf” is not an XSPF playlist."_s;
        QTest::newRow("feed as xspf") << QByteArray("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel/></rss>")
                                      << xspf << xspfUrl << u"“list.xspf” is not an XSPF playlist."_s;
        QTest::newRow("other namespace")
            << QByteArray("<playlist xmlns=\"http://example.com/ns\"><trackList><track><location>http://a.example/x"
                          "</location></track></trackList></playlist>")
            << xspf << xspfUrl << u"“list.xspf” is not an XSPF playlist."_s;
        QTest::newRow("mismatched tag") << QByteArray(
                                               "<playlist xmlns=\"http://xspf.org/ns/0/\">\n<trackList>\n<track>\n"
                                               "<location>http://a.example/x</title>\n</track></trackList></playlist>")
                                        << xspf << xspfUrl
                                        << u"“list.xspf” is not a valid XSPF playlist: the XML is broken at line 4."_s;
        QTest::newRow("cut short") << QByteArray(
                                          "<playlist xmlns=\"http://xspf.org/ns/0/\">\n<trackList>\n<track><location>"
                                          "http://a.example/x</location></track>\n")
                                   << xspf << xspfUrl
                                   << u"“list.xspf” is not a valid XSPF playlist: the XML is broken at line 4."_s;
        QTest::newRow("undeclared entity")
            << QByteArray("<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track><location>http://a.example/x"
                          "</location><title>&nbsp;</title></track></trackList></playlist>")
            << xspf << xspfUrl << u"“list.xspf” is not a valid XSPF playlist: the XML is broken at line 1."_s;
        QTest::newRow("junk after the playlist")
            << QByteArray("<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track><location>http://a.example/x"
                          "</location></track></trackList></playlist>\n<playlist>")
            << xspf << xspfUrl << u"“list.xspf” is not a valid XSPF playlist: the XML is broken at line 2."_s;
        QTest::newRow("xspf without tracks")
            << QByteArray("<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList/></playlist>") << xspf
            << xspfUrl << u"“list.xspf” lists no stream or file that can be played."_s;
        QTest::newRow("nameless source") << QByteArray("nothing here") << pls << QUrl()
                                         << u"This file is not a PLS playlist."_s;
        QTest::newRow("named by host") << QByteArray("nothing here") << pls << QUrl(u"http://radio.example/"_s)
                                       << u"“radio.example” is not a PLS playlist."_s;
    }

    void errors()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, kind);
        QFETCH(QUrl, base);
        QFETCH(QString, message);
        QCOMPARE(messageOf(data, PlaylistKind(kind), base), message);
    }

    void sizeLimit_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("pls") << int(PlaylistKind::pls);
        QTest::newRow("m3u") << int(PlaylistKind::m3u);
        QTest::newRow("xspf") << int(PlaylistKind::xspf);
    }

    void sizeLimit()
    {
        QFETCH(int, kind);
        const QUrl base(u"http://radio.example/big.list"_s);
        const QByteArray atLimit = paddedTo(PlaylistKind(kind), kMaxPlaylistBytes);
        QCOMPARE(qint64(atLimit.size()), kMaxPlaylistBytes);
        QCOMPARE(rows(parsePlaylist(atLimit, PlaylistKind(kind), base)), QStringList{row(u"http://radio.example/x"_s)});
        const QByteArray over = paddedTo(PlaylistKind(kind), kMaxPlaylistBytes + 1);
        QCOMPARE(messageOf(over, PlaylistKind(kind), base), u"“big.list” is too large for a playlist (over 1 MiB)."_s);
    }

    void entriesPastTheLimitAreIgnored_data() { sizeLimit_data(); }

    void entriesPastTheLimitAreIgnored()
    {
        QFETCH(int, kind);
        const QList<PlaylistEntry> entries =
            parsePlaylist(manyEntries(PlaylistKind(kind), int(kMaxPlaylistEntries) + 500), PlaylistKind(kind), kRemote);
        QCOMPARE(entries.size(), kMaxPlaylistEntries);
        QCOMPARE(entries.first().url, QUrl(u"http://radio.example/0"_s));
        QCOMPARE(entries.last().url, QUrl(u"http://radio.example/%1"_s.arg(kMaxPlaylistEntries - 1)));
    }

    void overlongAddressesAreSkipped()
    {
        const QByteArray prefix = "http://radio.example/";
        const QByteArray longest = prefix + QByteArray(kMaxPlaylistUrlLength - prefix.size(), 'a');
        const QByteArray tooLong = longest + 'a';
        const QList<PlaylistEntry> entries =
            parsePlaylist("#EXTM3U\n" + tooLong + "\n" + longest + "\n", PlaylistKind::m3u, kRemote);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().url.toString().size(), kMaxPlaylistUrlLength);
    }
};

QTEST_GUILESS_MAIN(TestPlaylistFile)
#include "tst_playlistfile.moc"
