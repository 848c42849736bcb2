// What the program reads from the track a speaker reports: music sources, titles of radio streams and library
// tracks, album art addresses.
#include "core/clock.h"
#include "speaker/musiclibrary.h"
#include "speaker/speakerxml.h"
#include "speaker/trackmetadata.h"
#include "speaker/zoneplayer.h"
#include "speaker/zoneplayercache.h"

#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

// Wraps the inner elements in a DIDL-Lite document that holds one child, named "item" unless the
// caller says otherwise. The root declares the dc, upnp and r prefixes, so inner may use them
// freely. Inner is inserted without escaping and therefore has to be well-formed XML itself.
QString didl(const QString &inner, const QString &element = u"item"_s)
{
    return u"<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
           "xmlns:r=\"urn:schemas-rinconnetworks-com:metadata-1-0/\"><"_s +
           element + u" id=\"-1\" parentID=\"-1\">"_s + inner + u"</"_s + element + u"></DIDL-Lite>"_s;
}

} // namespace

class TestTrackInfo : public QObject {
    Q_OBJECT
    std::shared_ptr<ZonePlayerCache> m_cache = ZonePlayerCache::create(std::make_shared<ManualClock>());

private Q_SLOTS:
    void musicSource_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("source");
        const std::pair<const char *, const char *> rows[] = {
            {"", "NONE"},
            {"x-file-cifs://nas/music/a.flac", "LIBRARY"},
            {"x-rincon-mp3radio://host/stream", "RADIO"},
            {"x-sonosapi-stream:s1234?sid=254", "RADIO"},
            {"x-sonosapi-radio:abc", "RADIO"},
            {"x-sonosapi-hls:abc", "RADIO"},
            {"x-sonos-http:sonos%3a1.mp3", "RADIO"},
            {"x-sonos-http:track.mp3", "UNKNOWN"},
            {"aac://host/stream", "RADIO"},
            {"hls-radio://http://host/api/radio/hls/k/at?back=0", "RADIO"},
            {"http://host/a.mp3", "WEB_FILE"},
            {"https://host/a.mp3", "WEB_FILE"},
            {"HTTP://host/a.mp3", "UNKNOWN"},
            {"x-rincon-stream:RINCON_1", "LINE_IN"},
            {"x-sonos-htastream:RINCON_1:spdif", "TV"},
            {"x-sonos-vli:RINCON_1,airplay:abc", "AIRPLAY"},
            {"x-sonos-vli:RINCON_1,spotify:abc", "SPOTIFY_CONNECT"},
            {"x-sonos-vli:RINCON_1,other:abc", "UNKNOWN"},
            {"ftp://x", "UNKNOWN"},
            {" http://leading-blank", "UNKNOWN"},
        };
        // The address doubles as the row name, so a failure shows which one broke. The empty
        // address needs a name of its own.
        for (const auto &[uri, source] : rows)
            QTest::newRow(*uri ? uri : "(empty)") << QString::fromLatin1(uri) << QString::fromLatin1(source);
    }
    void musicSource()
    {
        QFETCH(QString, uri);
        QFETCH(QString, source);
        QCOMPARE(ZonePlayer::musicSourceFromUri(uri), source);
    }

    void albumArt_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("full");
        QTest::newRow("path on the speaker") << u"/getaa?u=x"_s << u"http://10.0.0.5:1400/getaa?u=x"_s;
        QTest::newRow("http kept") << u"http://cdn/a.jpg"_s << u"http://cdn/a.jpg"_s;
        QTest::newRow("https kept") << u"https://cdn/a.jpg"_s << u"https://cdn/a.jpg"_s;
    }
    void albumArt()
    {
        QFETCH(QString, url);
        QFETCH(QString, full);
        QCOMPARE(m_cache->zonePlayer(u"10.0.0.5"_s)->musicLibrary().buildAlbumArtFullUri(url), full);
    }

    // The expected list has a fixed order that metadata() repeats when it compares. QString()
    // equals an empty string in Qt, so these rows do not tell a null field from an empty one.
    void metadata_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QStringList>("expected"); // title, artist, album, album_art

        const QString radio = u"x-rincon-mp3radio://radio.test/live"_s;
        QTest::newRow("radio song fields")
            << radio << u"0:00:00"_s
            << didl(u"<dc:title>Station</dc:title><r:streamContent>TYPE=SNG|TITLE Blue|ARTIST Band|ALBUM One"
                    "</r:streamContent>"_s)
            << QStringList{u"Blue"_s, u"Band"_s, u"One"_s, QString()};
        // Only the first blank in a part separates key from value, so "TITLE Blue Moon" yields
        // "Blue Moon". "NOPE" has no value and is passed over, and "ALBUM " leaves the album
        // empty.
        QTest::newRow("radio song with blanks in values")
            << radio << u"0:00:00"_s
            << didl(u"<r:streamContent>TYPE=SNG|TITLE Blue Moon|ARTIST The Band|NOPE|ALBUM </r:streamContent>"_s)
            << QStringList{u"Blue Moon"_s, u"The Band"_s, QString(), QString()};
        // Without TYPE=SNG the text is split at the dash, artist first, and the surplus blanks
        // around both halves are dropped.
        QTest::newRow("radio artist - title")
            << radio << u"0:00:00"_s << didl(u"<r:streamContent> Band  -  Blue </r:streamContent>"_s)
            << QStringList{u"Blue"_s, u"Band"_s, QString(), QString()};
        // Text with neither fields nor a dash is no song, so it does not replace a usable
        // dc:title.
        QTest::newRow("radio talk keeps the station title")
            << radio << u"0:00:00"_s
            << didl(u"<dc:title>Station FM</dc:title><r:streamContent>Just talk</r:streamContent>"_s)
            << QStringList{u"Station FM"_s, QString(), QString(), QString()};
        QTest::newRow("radio title that is the address")
            << radio << u"0:00:00"_s
            << didl(u"<dc:title>"_s + radio + u"</dc:title><r:streamContent>News at noon</r:streamContent>"_s)
            << QStringList{u"News at noon"_s, QString(), QString(), QString()};
        // The address counts as WEB_FILE, not RADIO, yet the stream text is still used. Every row
        // with stream text has the duration 0:00:00. The title matches only after %20 is decoded
        // to a blank.
        QTest::newRow("radio title that is the decoded address")
            << u"http://radio.test/a%20b"_s << u"0:00:00"_s
            << didl(u"<dc:title>http://radio.test/a b</dc:title><r:streamContent>Jingle</r:streamContent>"_s)
            << QStringList{u"Jingle"_s, QString(), QString(), QString()};
        QTest::newRow("library track")
            << u"x-file-cifs://nas/a.flac"_s << u"0:03:00"_s
            << didl(u"<dc:title>Song</dc:title><dc:creator>Artist</dc:creator><upnp:album>Album</upnp:album>"
                    "<upnp:albumArtURI>/getaa?u=x</upnp:albumArtURI>"_s)
            << QStringList{u"Song"_s, u"Artist"_s, u"Album"_s, u"http://10.0.0.5:1400/getaa?u=x"_s};
        // The counterpart of the next row: a title equal to the address survives for x-file-cifs
        // but is emptied for http.
        QTest::newRow("library title equal to the address is kept")
            << u"x-file-cifs://nas/a.flac"_s << u"0:03:00"_s << didl(u"<dc:title>x-file-cifs://nas/a.flac</dc:title>"_s)
            << QStringList{u"x-file-cifs://nas/a.flac"_s, QString(), QString(), QString()};
        QTest::newRow("web file title equal to the address is dropped")
            << u"http://h/a.mp3"_s << u"0:03:00"_s << didl(u"<dc:title>http://h/a.mp3</dc:title>"_s)
            << QStringList{QString(), QString(), QString(), QString()};
        QTest::newRow("no address: every title is kept")
            << QString() << u"0:03:00"_s << didl(u"<dc:title>Episode 12</dc:title>"_s)
            << QStringList{u"Episode 12"_s, QString(), QString(), QString()};
        QTest::newRow("container")
            << u"http://h/a.mp3"_s << u"0:03:00"_s
            << didl(u"<dc:title>Show</dc:title><upnp:albumArtURI>https://cdn/a.jpg</upnp:albumArtURI>"_s,
                    u"container"_s)
            << QStringList{u"Show"_s, QString(), QString(), u"https://cdn/a.jpg"_s};
        // The title falls into the DIDL-Lite default namespace and the creator into urn:other.
        // Neither is the dc namespace, so a match on local names alone would wrongly fill both
        // fields.
        QTest::newRow("elements outside their namespaces are not read")
            << u"http://h/a.mp3"_s << u"0:03:00"_s
            << u"<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"><item><title>T</title>"
               "<creator xmlns=\"urn:other\">C</creator></item></DIDL-Lite>"_s
            << QStringList{QString(), QString(), QString(), QString()};
        // With no item or container inside, the fields are read from the root's own children.
        QTest::newRow("the root as the item")
            << u"http://h/a.mp3"_s << u"0:03:00"_s
            << u"<x xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Root</dc:title></x>"_s
            << QStringList{u"Root"_s, QString(), QString(), QString()};
    }
    void metadata()
    {
        QFETCH(QString, uri);
        QFETCH(QString, duration);
        QFETCH(QString, metadata);
        QFETCH(QStringList, expected);
        // The map is both input and output: uri and duration steer how the metadata is read, and
        // applyTrackMetadata() writes the other four fields in place.
        QHash<QString, QString> info{{u"title"_s, QString()},     {u"artist"_s, QString()}, {u"album"_s, QString()},
                                     {u"album_art"_s, QString()}, {u"uri"_s, uri},          {u"duration"_s, duration}};
        // root has to stay alive during the next call, which reads the parsed element through a
        // reference.
        const auto root = parseSpeakerXml(metadata);
        applyTrackMetadata(info, *root, m_cache->zonePlayer(u"10.0.0.5"_s)->musicLibrary());
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // separators between its arguments.
        QCOMPARE((QStringList{info[u"title"_s], info[u"artist"_s], info[u"album"_s], info[u"album_art"_s]}), expected);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include
// after it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTrackInfo)
#include "tst_trackinfo.moc"
