// Station variants through the server's mirror and relay: the legacy "ICY 200 OK" status line, chunked bodies,
// redirect chains through http and https (a TLS peer of the test's own, trusted through --fetch-ca-file), titles
// in Latin-1, and ICY intervals beyond 64 KiB. The test stations themselves show each variant to a bare reader.
#include "support/enginetest.h"
#include "support/rawhttpstream.h"
#include "support/serverlauncher.h"
#include "support/tlsredirectpeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

using namespace mirelune;
using namespace mirelune::enginetest;

namespace {

// Every non-empty block's title, read as raw bytes.
QList<QByteArray> icyTitles(const QByteArray &body, int metaint)
{
    QList<QByteArray> titles;
    static const QRegularExpression title(QStringLiteral("StreamTitle='(.*?)';"));
    // The stream repeats metaint bytes of audio, one length byte and the metadata block, so "at"
    // stands on a length byte in every pass. With metaint 16000 and a length byte of 2, the block
    // takes the 32 bytes from 16001 and the next length byte is at 16000 + 33 + 16000 = 32033.
    for (qsizetype at = metaint; at < body.size(); at += metaint) {
        // The byte counts units of 16. Without the cast a value above 127 would turn negative
        // where char is signed. Zero means an empty block, in which no title is found.
        const int length = static_cast<unsigned char>(body[at]) * 16;
        // The block has not fully arrived yet. Callers poll with the growing body, so a later call
        // picks it up.
        if (at + 1 + length > body.size())
            break;
        const QByteArray block = body.mid(at + 1, length);
        const qsizetype start = block.indexOf("StreamTitle='");
        // 13 is the length of "StreamTitle='". The title ends at the first "';", so an apostrophe
        // inside it does no harm.
        if (start >= 0)
            titles << block.mid(start + 13, block.indexOf("';", start) - start - 13);
        at += 1 + length;
    }
    return titles;
}

// The dash is not in ISO 8859-1. The expected bytes in the tests have it as 0x96, its place in
// Windows-1252.
const QString kLatin1Title = u"Café Naïve – Sørensen"_qs;

} // namespace

// The server under test plays two parts: it serves the test stations, and it fetches them again
// through its own mirror or relay. The same variants from addVariants() are checked at the
// station, through a mirror and through a relay, so a failure shows at which stage a variant gets
// lost. Redirects over https pass through m_tls, which sends the listener back to the server.
class TestServerStationVariants : public QObject {
    Q_OBJECT

    TlsRedirectPeer m_tls;
    ServerLauncher m_server;
    // The same access token as in m_token, as bytes for the header; the string goes into the
    // relay's query.
    QByteArray m_bearer;
    QString m_token;

    // The peer's port is known only at run time, so rows hold the word TLS instead. The
    // replacement is case-sensitive and leaves the parameter name tls_port alone.
    QString variantPath(QString path) const { return path.replace(u"TLS"_qs, QString::number(m_tls.port())); }
    // Gives the absolute address that the server fetches. FullyEncoded keeps the escapes in a
    // title from being decoded on the way.
    QString station(const QString &path) const { return m_server.url(variantPath(path)).toString(QUrl::FullyEncoded); }
    ServerLauncher::Headers auth() const
    {
        return {{"Authorization", "Bearer " + m_bearer}, {"Content-Type", "application/json"}};
    }

    static void addVariants()
    {
        QTest::addColumn<QString>("path"); // TLS stands for the TLS peer's port
        QTest::addColumn<int>("metaint");
        QTest::addColumn<QString>("title"); // empty: any programme title
        const QString latin1 = QString::fromUtf8(QUrl::toPercentEncoding(kLatin1Title));
        QTest::newRow("ICY status line") << u"/stream/mp3?icy_status=1"_qs << 16000 << QString();
        QTest::newRow("chunked") << u"/stream/mp3?chunked=1"_qs << 16000 << QString();
        QTest::newRow("ICY status line, chunked") << u"/stream/aac?icy_status=1&chunked=1"_qs << 16000 << QString();
        QTest::newRow("http, http, http") << u"/stream/mp3?redirect=http,http"_qs << 16000 << QString();
        QTest::newRow("http, https, http")
            << u"/stream/mp3?redirect=https&tls_port=TLS&icy_status=1"_qs << 16000 << QString();
        // Both title rows pass the title percent-encoded as UTF-8; title_charset only decides in
        // which bytes the station sends it.
        QTest::newRow("latin-1 title") << u"/stream/mp3?title_charset=latin1&title="_qs + latin1 << 16000
                                       << kLatin1Title;
        QTest::newRow("utf-8 title") << u"/stream/aac?title="_qs + latin1 << 16000 << kLatin1Title;
        // This interval and the next one do not fit in 16 bits, whose limit is 65535.
        QTest::newRow("metaint 100000") << u"/stream/mp3?metaint=100000"_qs << 100000 << QString();
        QTest::newRow("metaint 200000") << u"/stream/mp3?metaint=200000&icy_status=1"_qs << 200000 << QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The TLS peer's certificate must exist before the server starts, which must run before the peer knows
        // where to send listeners on.
        QVERIFY2(m_tls.start(0), qPrintable(m_tls.error()));
        const quint16 port = freePort();
        // Each of the nine rows starts a mirror that lingers for its idle time, so both mirror
        // limits are set above nine; otherwise earlier rows could use up the places of later ones.
        QVERIFY2(m_server.start({u"--port"_qs, QString::number(port), u"--title-interval"_qs, u"3"_qs,
                                 u"--hls-segment-seconds"_qs, u"1"_qs, u"--hls-idle-seconds"_qs, u"5"_qs,
                                 u"--max-mirrors"_qs, u"12"_qs, u"--max-mirrors-per-user"_qs, u"12"_qs,
                                 u"--fetch-ca-file"_qs, m_tls.caFile()}),
                 qPrintable(m_server.output()));
        m_tls.setHttpPort(static_cast<quint16>(m_server.baseUrl().port()));
        const DevTokens alice = m_server.signIn(u"alice"_qs);
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        m_token = alice.accessToken;
        m_bearer = alice.accessToken.toUtf8();
    }

    void stationsShowTheVariant_data() { addVariants(); }
    void stationsShowTheVariant()
    {
        QFETCH(QString, path);
        QFETCH(int, metaint);
        QFETCH(QString, title);
        // The first answer, before any redirect is followed.
        RawHttpStream stream;
        // A station puts titles into the stream only for a listener that asks for them with this
        // header.
        QVERIFY(stream.open(m_server.baseUrl(), variantPath(path), "Icy-MetaData: 1\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(stream.headComplete, 60000);
        if (path.contains(u"redirect="_qs)) {
            QCOMPARE(stream.status(), 302);
            const QString location = QString::fromUtf8(stream.header("Location"));
            // An https hop must lead to the peer's absolute address, while an http hop stays on
            // this server and is given as a path.
            QVERIFY2(path.contains(u"redirect=https"_qs) ? location.startsWith(u"https://127.0.0.1:"_qs)
                                                         : location.startsWith(u"/stream/mp3?"_qs),
                     qPrintable(location));
            return;
        }
        QCOMPARE(stream.statusLine(),
                 path.contains(u"icy_status=1"_qs) ? QByteArray("ICY 200 OK") : QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(stream.header("icy-metaint").toInt(), metaint);
        // A missing header reads as an empty array, which compares equal to QByteArray().
        QCOMPARE(stream.header("Transfer-Encoding"),
                 path.contains(u"chunked=1"_qs) ? QByteArray("chunked") : QByteArray());
        if (path.contains(u"chunked=1"_qs))
            return; // the bytes are framed; the relay and mirror tests read through the framing
        QTRY_VERIFY_WITH_TIMEOUT(!icyTitles(stream.body, metaint).isEmpty(), 30000);
        const QByteArray sent = icyTitles(stream.body, metaint).first();
        // The raw bytes are compared, since this title is not valid UTF-8. In these literals a hex
        // escape runs on over following hex digits, so a letter from a to f must not come directly
        // after one.
        if (path.contains(u"latin1"_qs))
            QCOMPARE(sent, QByteArray("Caf\xe9 Na\xefve \x96 S\xf8rensen"));
        else if (!title.isEmpty())
            QCOMPARE(QString::fromUtf8(sent), title);
    }

    void mirrorsShowTheVariant_data() { addVariants(); }
    void mirrorsShowTheVariant()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        const QByteArray body = QJsonDocument(QJsonObject{{u"url"_qs, station(path)}}).toJson(QJsonDocument::Compact);
        const ServerReply started = m_server.request("POST", u"/api/radio/hls/start"_qs, body, auth());
        QVERIFY2(started.status == 200, started.body.constData());
        const QUrl nowPlaying(started.object().value(u"nowPlayingUrl"_qs).toString());
        const QString key = started.object().value(u"stationKey"_qs).toString();
        // Filled inside the polled condition, so it holds the last answer once the wait ends. The
        // now-playing request is made only after the keepalive got 200, and polling goes on until
        // the title is a string.
        QJsonObject playing;
        // With an interval of 200000 bytes the first block comes after more than 11 s of audio; meanwhile the
        // mirror is kept alive past its idle limit.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server.request("POST", u"/api/radio/hls/%1/keepalive"_qs.arg(key), {}, auth()).status == 200 &&
                (playing = m_server.request("GET", nowPlaying.path()).object()).value(u"title"_qs).isString(),
            30000);
        const QString shown = playing.value(u"title"_qs).toString();
        // Without a title of its own the station sends programme titles, recognised by the dash
        // between their parts.
        if (title.isEmpty())
            QVERIFY2(shown.contains(u" – "_qs), qPrintable(shown));
        else
            QCOMPARE(shown, title);
        // Shows that the title was read from the stream's ICY blocks and not taken from elsewhere.
        QCOMPARE(playing.value(u"source"_qs).toString(), u"icy"_qs);
    }

    void relaysPassTheVariantThrough_data() { addVariants(); }
    void relaysPassTheVariantThrough()
    {
        QFETCH(QString, path);
        QFETCH(int, metaint);
        QFETCH(QString, title);
        // The station's address has a query of its own. Unencoded, its "&icy_status=1" would be
        // read as a parameter of the relay.
        const auto enc = [](const QString &v) { return QString::fromUtf8(QUrl::toPercentEncoding(v)); };
        RawHttpStream stream;
        QVERIFY(stream.open(m_server.baseUrl(),
                            u"/api/radio/relay?url="_qs + enc(station(path)) + u"&session="_qs + enc(m_token),
                            "Icy-MetaData: 1\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(stream.headComplete, 30000);
        QVERIFY2(stream.status() == 200, QByteArray(stream.head + stream.body).constData());
        // The relay answers plainly whatever the station's framing was, and keeps its ICY interval.
        QCOMPARE(stream.header("icy-metaint").toInt(), metaint);
        QTRY_VERIFY_WITH_TIMEOUT(!icyTitles(stream.body, metaint).isEmpty(), 30000);
        // Unlike the mirror, which gives the title as proper text, the relay passes on the
        // station's bytes, so Latin-1 must arrive here unconverted.
        const QByteArray sent = icyTitles(stream.body, metaint).first();
        if (path.contains(u"latin1"_qs))
            QCOMPARE(sent, QByteArray("Caf\xe9 Na\xefve \x96 S\xf8rensen"));
        else if (!title.isEmpty())
            QCOMPARE(QString::fromUtf8(sent), title);
        else
            QVERIFY2(QString::fromUtf8(sent).contains(u" – "_qs), sent.constData());
        // The audio between the blocks is the station's: MPEG or ADTS frames start right away.
        QCOMPARE(static_cast<unsigned char>(stream.body[0]), 0xFF);
        if (path.contains(u"redirect=https"_qs))
            QVERIFY(!m_tls.targets().isEmpty());
    }

    void variantRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("metaint zero") << u"/stream/mp3?metaint=0"_qs;
        // One more than 1024 * 1024 = 1048576.
        QTest::newRow("metaint too large") << u"/stream/mp3?metaint=1048577"_qs;
        QTest::newRow("metaint not a number") << u"/stream/mp3?metaint=lots"_qs;
        QTest::newRow("unknown charset") << u"/stream/mp3?title_charset=koi8-r"_qs;
        // Ogg streams carry their titles in comment headers that are defined as UTF-8, so another
        // charset makes no sense there.
        QTest::newRow("latin-1 on ogg") << u"/stream/opus?title_charset=latin1"_qs;
        QTest::newRow("empty title") << u"/stream/mp3?title="_qs;
        QTest::newRow("title with a line break") << u"/stream/mp3?title=a%0Ab"_qs;
        // %E9 is "é" in Latin-1, but a lone 0xE9 byte is not valid UTF-8.
        QTest::newRow("title not utf-8") << u"/stream/mp3?title=caf%E9"_qs;
        QTest::newRow("chunked yes") << u"/stream/mp3?chunked=yes"_qs;
        QTest::newRow("unknown hop") << u"/stream/mp3?redirect=ftp"_qs;
        QTest::newRow("too many hops") << u"/stream/mp3?redirect=http,http,http,http,http,http"_qs;
        // Without tls_port the station cannot tell where to send the listener.
        QTest::newRow("https hop without port") << u"/stream/mp3?redirect=https"_qs;
    }
    void variantRefusals()
    {
        QFETCH(QString, path);
        const ServerReply reply = m_server.request("GET", path);
        QCOMPARE(reply.status, 400);
        QVERIFY(!reply.object().value(u"error"_qs).toString().isEmpty());
    }

    // Runs after all rows, so the server also has to end properly after serving mirrors and
    // relays.
    void cleanupTestCase() { QCOMPARE(m_server.stop(), 0); }
};

QTEST_GUILESS_MAIN(TestServerStationVariants)
#include "tst_serverstationvariants.moc"
