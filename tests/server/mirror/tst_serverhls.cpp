// End-to-end tests of the station mirrors and relays of mirelune-server: starting and joining a mirror, its
// playlist, segments and titles behind the caller's credential, keepalive and expiry, the caps, a dead station,
// a killed encoder, and the relay with its session keepalive.
#include "support/rawhttpstream.h"
#include "support/serverlauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <unistd.h>

using namespace mirelune;

namespace {

QByteArray startBody(const QString &url)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("url"), url}}).toJson(QJsonDocument::Compact);
}

// The path and query of an absolute URL on the server.
QString local(const QString &absolute)
{
    const QUrl url(absolute);
    return url.path() + (url.hasQuery() ? QStringLiteral("?") + url.query(QUrl::FullyEncoded) : QString());
}

QStringList segmentLines(const QByteArray &playlist)
{
    QStringList out;
    for (const QByteArray &line : playlist.split('\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith('#'))
            out << QString::fromUtf8(line.trimmed());
    return out;
}

// The ffmpeg process writing into `dir`, found by its command line; 0 when there is none.
qint64 encoderWriting(const QString &dir)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray cmdline = file.readAll();
        if (cmdline.startsWith("ffmpeg") && cmdline.contains(dir.toUtf8()))
            return pid;
    }
    return 0;
}

} // namespace

class TestServerHls : public QObject {
    Q_OBJECT

    ServerLauncher m_server;
    QByteArray m_bearer;
    QByteArray m_bobBearer;
    QString m_token;

    ServerLauncher::Headers auth(const QByteArray &bearer) const
    {
        return {{"Authorization", "Bearer " + bearer}, {"Content-Type", "application/json"}};
    }

    ServerReply start(const QString &url, const QByteArray &bearer)
    {
        return m_server.request("POST", QStringLiteral("/api/radio/hls/start"), startBody(url), auth(bearer));
    }

    QString station(const QString &pathAndQuery) const { return m_server.url(pathAndQuery).toString(); }

    // Extends a mirror's life; false once it has ended.
    bool keepAlive(const QString &key, const QByteArray &bearer)
    {
        return m_server.request("POST", QStringLiteral("/api/radio/hls/%1/keepalive").arg(key), {}, auth(bearer))
                   .status == 200;
    }

    QStringList mirrorDirs() const
    {
        return QDir(m_server.dataDir() + QStringLiteral("/hls")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Whether the server has let a mirror go; asking does not extend its life.
    bool mirrorEnded(const QString &key)
    {
        return m_server.request("GET", QStringLiteral("/api/radio/hls/%1/now-playing").arg(key)).status == 404;
    }

    QString relayPath(const QString &stationPath, const QString &token, const QString &sid = {}) const
    {
        const auto enc = [](const QString &v) { return QString::fromUtf8(QUrl::toPercentEncoding(v)); };
        return QStringLiteral("/api/radio/relay?url=") + enc(station(stationPath)) + QStringLiteral("&session=") +
               enc(token) + (sid.isEmpty() ? QString() : QStringLiteral("&sid=") + sid);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(
                     {QStringLiteral("--title-interval"), QStringLiteral("2"), QStringLiteral("--hls-segment-seconds"),
                      QStringLiteral("1"), QStringLiteral("--hls-window-seconds"), QStringLiteral("30"),
                      QStringLiteral("--max-mirrors"), QStringLiteral("3"), QStringLiteral("--max-mirrors-per-user"),
                      QStringLiteral("2"), QStringLiteral("--max-relays-per-user"), QStringLiteral("2"),
                      QStringLiteral("--relay-idle-seconds"), QStringLiteral("3"), QStringLiteral("--hls-idle-seconds"),
                      QStringLiteral("4")}),
                 qPrintable(m_server.output()));
        const DevTokens alice = m_server.signIn(QStringLiteral("alice"));
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        const DevTokens bob = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(bob.isValid(), qPrintable(bob.error));
        m_token = alice.accessToken;
        m_bearer = alice.accessToken.toUtf8();
        m_bobBearer = bob.accessToken.toUtf8();
    }

    void startNeedsSignIn()
    {
        const auto reply =
            m_server.request("POST", QStringLiteral("/api/radio/hls/start"),
                             startBody(station(QStringLiteral("/stream/mp3"))), {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, 401);
        QVERIFY(reply.object().value(QStringLiteral("error")).isString());
    }

    void startRefusesAddresses_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ftp") << QByteArray("{\"url\":\"ftp://127.0.0.1/stream\"}");
        QTest::newRow("file") << QByteArray("{\"url\":\"file:///etc/passwd\"}");
        QTest::newRow("no host") << QByteArray("{\"url\":\"http:///stream\"}");
        QTest::newRow("user info") << QByteArray("{\"url\":\"http://a:b@127.0.0.1/stream\"}");
        QTest::newRow("shell text") << QByteArray("{\"url\":\"http://127.0.0.1/x; rm -rf /\"}");
        QTest::newRow("not a string") << QByteArray("{\"url\":42}");
        QTest::newRow("missing") << QByteArray("{}");
        QTest::newRow("not json") << QByteArray("url=http://127.0.0.1/");
    }
    void startRefusesAddresses()
    {
        QFETCH(QByteArray, body);
        const auto reply = m_server.request("POST", QStringLiteral("/api/radio/hls/start"), body, auth(m_bearer));
        QCOMPARE(reply.status, 400);
        QVERIFY(!reply.object().value(QStringLiteral("error")).toString().isEmpty());
    }

    void mirrorServesPlaylistSegmentsAndTitles()
    {
        const QString url = station(QStringLiteral("/stream/mp3?station=a"));
        const auto reply = start(url, m_bearer);
        QCOMPARE(reply.status, 200);
        const QJsonObject started = reply.object();
        const QString key = started.value(QStringLiteral("stationKey")).toString();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key).hasMatch());
        const QUrl playlistUrl(started.value(QStringLiteral("playlistUrl")).toString());
        QCOMPARE(playlistUrl.scheme(), QStringLiteral("http"));
        QCOMPARE(playlistUrl.port(), m_server.baseUrl().port());
        QCOMPARE(playlistUrl.path(), QStringLiteral("/api/radio/hls/%1/index.m3u8").arg(key));
        QCOMPARE(QUrlQuery(playlistUrl).queryItemValue(QStringLiteral("session"), QUrl::FullyDecoded), m_token);

        // Started means playable: the playlist already names a segment.
        const auto playlist = m_server.request("GET", local(playlistUrl.toString()));
        QCOMPARE(playlist.status, 200);
        QVERIFY(playlist.body.startsWith("#EXTM3U"));
        const QStringList segments = segmentLines(playlist.body);
        QVERIFY(!segments.isEmpty());
        // Relative segment references keep the session, which they would otherwise lose.
        QVERIFY2(segments.first().contains(QStringLiteral("?session=")), qPrintable(segments.first()));
        const auto segment = m_server.request("GET", QStringLiteral("/api/radio/hls/%1/").arg(key) + segments.first());
        QCOMPARE(segment.status, 200);
        QCOMPARE(segment.header("Content-Type"), QByteArray("video/mp2t"));
        QVERIFY(segment.body.size() > 1000);
        QCOMPARE(segment.body.at(0), char(0x47)); // MPEG-TS sync byte

        // Without a credential, or with a wrong one, nothing is served.
        QCOMPARE(m_server.request("GET", QStringLiteral("/api/radio/hls/%1/index.m3u8").arg(key)).status, 401);
        QCOMPARE(m_server.request("GET", QStringLiteral("/api/radio/hls/%1/index.m3u8?session=nope").arg(key)).status,
                 401);
        // With a bearer header the playlist is served as written.
        const auto withBearer =
            m_server.request("GET", QStringLiteral("/api/radio/hls/%1/index.m3u8").arg(key), {}, auth(m_bearer));
        QCOMPARE(withBearer.status, 200);
        QVERIFY(!withBearer.body.contains("session="));

        // The title comes from the station's ICY metadata, without credentials.
        const QString nowPlaying = started.value(QStringLiteral("nowPlayingUrl")).toString();
        QCOMPARE(QUrl(nowPlaying).path(), QStringLiteral("/api/radio/hls/%1/now-playing").arg(key));
        // Waits below keep the mirror alive, so that its idle limit cannot end it meanwhile.
        QJsonObject title;
        QTRY_VERIFY_WITH_TIMEOUT(
            keepAlive(key, m_bearer) &&
                (title = m_server.request("GET", local(nowPlaying)).object()).value(QStringLiteral("title")).isString(),
            10000);
        QVERIFY(title.value(QStringLiteral("title")).toString().contains(QStringLiteral(" \u2013 ")));
        QCOMPARE(title.value(QStringLiteral("source")).toString(), QStringLiteral("icy"));

        // The same station joins the running mirror.
        const auto again = start(url, m_bearer);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.object().value(QStringLiteral("stationKey")).toString(), key);

        // The window fills: segments come and the playlist keeps at most the window's worth.
        QTRY_VERIFY_WITH_TIMEOUT(keepAlive(key, m_bearer) &&
                                     segmentLines(m_server.request("GET", local(playlistUrl.toString())).body).size() >=
                                         4,
                                 10000);
    }

    void oggMirrorLearnsCommentTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("vorbis") << QStringLiteral("vorbis");
        QTest::newRow("opus") << QStringLiteral("opus");
    }

    void oggMirrorLearnsCommentTitles()
    {
        QFETCH(QString, name);
        // The mirrors of the tests before, no longer kept alive, end first: the caps must not refuse this one.
        QTRY_COMPARE_WITH_TIMEOUT(mirrorDirs().size(), 0, 15000);
        // An Ogg station sends no ICY blocks: the mirror reads the titles from its chains' comment headers.
        const auto reply = start(station(QStringLiteral("/stream/%1?station=ogg-%1").arg(name)), m_bearer);
        QCOMPARE(reply.status, 200);
        const QString key = reply.object().value(QStringLiteral("stationKey")).toString();
        const QString nowPlaying = local(reply.object().value(QStringLiteral("nowPlayingUrl")).toString());
        static const QRegularExpression artistSong(QStringLiteral("^\\S.* \u2013 .*\\S$"));
        QJsonObject now;
        const auto title = [&] {
            now = m_server.request("GET", nowPlaying).object();
            return now.value(QStringLiteral("title")).toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(keepAlive(key, m_bearer) && artistSong.match(title()).hasMatch(), 10000);
        QCOMPARE(now.value(QStringLiteral("source")).toString(), QStringLiteral("icy"));
        // Titles change every two seconds on this server: the next chain brings the next one.
        const QString first = now.value(QStringLiteral("title")).toString();
        QTRY_VERIFY_WITH_TIMEOUT(keepAlive(key, m_bearer) && title() != first && artistSong.match(title()).hasMatch(),
                                 10000);
        // Left alone, it ends, so that the next tests find the caps free.
        QTRY_VERIFY_WITH_TIMEOUT(mirrorEnded(key), 15000);
    }

    void keepaliveExtendsAndSilenceEnds()
    {
        const auto reply = start(station(QStringLiteral("/stream/aac?station=keep")), m_bearer);
        QCOMPARE(reply.status, 200);
        const QString key = reply.object().value(QStringLiteral("stationKey")).toString();
        const QString dir = m_server.dataDir() + QStringLiteral("/hls/") + key;
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/index.m3u8")));
        const QString keepalive = QStringLiteral("/api/radio/hls/%1/keepalive").arg(key);
        QCOMPARE(m_server.request("POST", keepalive).status, 401);

        // A second mirror, started after this one and left alone, is the yardstick: once the server has ended it,
        // this one has also gone without a start for longer than the idle limit, and lives on its keepalives only.
        // It is prefetched, so that no wait for its first segment keeps the test from sending keepalives.
        const QStringList before = mirrorDirs();
        const QByteArray urls = "{\"urls\":[\"" + station(QStringLiteral("/stream/aac?station=left")).toUtf8() + "\"]}";
        const auto warming =
            m_server.request("POST", QStringLiteral("/api/radio/hls/prefetch"), urls, auth(m_bobBearer));
        QCOMPARE(warming.object().value(QStringLiteral("warming")).toArray().size(), 1);
        QStringList added = mirrorDirs();
        for (const QString &earlier : before)
            added.removeAll(earlier);
        QCOMPARE(added.size(), 1);
        const QString yardstickKey = added.constFirst();
        bool keptAlive = true;
        QTRY_VERIFY_WITH_TIMEOUT((keptAlive = keepAlive(key, m_bearer)) == false || mirrorEnded(yardstickKey), 30000);
        QVERIFY2(keptAlive, "the mirror ended although it was kept alive");
        QVERIFY(!mirrorEnded(key));
        QCOMPARE(
            m_server.request("GET", QStringLiteral("/api/radio/hls/%1/index.m3u8").arg(key), {}, auth(m_bearer)).status,
            200);

        // Left alone, it stops and its files go.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dir), 10000);
        QCOMPARE(m_server.request("POST", keepalive, {}, auth(m_bearer)).status, 404);
        QCOMPARE(
            m_server.request("GET", QStringLiteral("/api/radio/hls/%1/index.m3u8").arg(key), {}, auth(m_bearer)).status,
            404);
        QCOMPARE(encoderWriting(dir), 0);
    }

    void deadStationFailsWithAReason_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("error status") << QStringLiteral("/stream/mp3?status=503") << QStringLiteral("503");
        QTest::newRow("no such stream") << QStringLiteral("/stream/none") << QStringLiteral("404");
    }
    void deadStationFailsWithAReason()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const auto reply = start(station(path), m_bearer);
        QCOMPARE(reply.status, 502);
        QVERIFY2(reply.object().value(QStringLiteral("error")).toString().contains(reason), reply.body.constData());
    }

    void unreachableStationFails()
    {
        // A port nobody listens on: the last one of a closed server socket.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const auto reply = start(QStringLiteral("http://127.0.0.1:%1/live").arg(port), m_bearer);
        QCOMPARE(reply.status, 502);
        QVERIFY(!reply.object().value(QStringLiteral("error")).toString().isEmpty());
    }

    void killedEncoderEndsTheMirror()
    {
        const auto reply = start(station(QStringLiteral("/stream/mp3?station=kill")), m_bearer);
        QCOMPARE(reply.status, 200);
        const QString key = reply.object().value(QStringLiteral("stationKey")).toString();
        const QString dir = m_server.dataDir() + QStringLiteral("/hls/") + key;
        const qint64 pid = encoderWriting(dir);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dir), 5000);
        QCOMPARE(
            m_server.request("GET", QStringLiteral("/api/radio/hls/%1/index.m3u8").arg(key), {}, auth(m_bearer)).status,
            404);
        // Starting again makes a new mirror.
        const auto restarted = start(station(QStringLiteral("/stream/mp3?station=kill")), m_bearer);
        QCOMPARE(restarted.status, 200);
        QVERIFY(restarted.object().value(QStringLiteral("stationKey")).toString() != key);
    }

    void capsRefuseClearly()
    {
        // On a server of its own whose mirrors outlive the test: none left from other tests, none ending midway.
        ServerLauncher server;
        QVERIFY2(
            server.start({QStringLiteral("--hls-segment-seconds"), QStringLiteral("1"), QStringLiteral("--max-mirrors"),
                          QStringLiteral("3"), QStringLiteral("--max-mirrors-per-user"), QStringLiteral("2"),
                          QStringLiteral("--hls-idle-seconds"), QStringLiteral("600")}),
            qPrintable(server.output()));
        const DevTokens alice = server.signIn(QStringLiteral("alice"));
        const DevTokens bob = server.signIn(QStringLiteral("bob"));
        QVERIFY(alice.isValid() && bob.isValid());
        const auto startAs = [&](const DevTokens &who, const QString &path) {
            return server.request("POST", QStringLiteral("/api/radio/hls/start"), startBody(station(path)),
                                  auth(who.accessToken.toUtf8()));
        };
        // Two per user.
        QCOMPARE(startAs(alice, QStringLiteral("/stream/vorbis?station=cap0")).status, 200);
        QCOMPARE(startAs(alice, QStringLiteral("/stream/vorbis?station=cap1")).status, 200);
        const ServerReply mine = startAs(alice, QStringLiteral("/stream/vorbis?station=cap2"));
        QCOMPARE(mine.status, 429);
        QVERIFY2(mine.object().value(QStringLiteral("error")).toString().contains(QStringLiteral("limit 2")),
                 mine.body.constData());
        // Three in all: bob's first fills the server, and his second is told that it is full.
        QCOMPARE(startAs(bob, QStringLiteral("/stream/opus?station=bob0")).status, 200);
        const ServerReply full = startAs(bob, QStringLiteral("/stream/opus?station=bob1"));
        QCOMPARE(full.status, 503);
        QVERIFY2(full.object().value(QStringLiteral("error")).toString().contains(QStringLiteral("limit 3")),
                 full.body.constData());
        // Joining a running mirror is always allowed.
        QCOMPARE(startAs(bob, QStringLiteral("/stream/vorbis?station=cap0")).status, 200);
        QCOMPARE(server.stop(), 0);
    }

    void prefetchWarmsUp()
    {
        // The mirrors of the tests before, no longer kept alive, end first: the caps must not skip any here.
        QTRY_COMPARE_WITH_TIMEOUT(mirrorDirs().size(), 0, 15000);
        const QString a = station(QStringLiteral("/stream/mp3?station=pre1"));
        const QString b = station(QStringLiteral("/stream/aac?station=pre2"));
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("urls"), QJsonArray{a, b, a}}}).toJson(QJsonDocument::Compact);
        const auto reply = m_server.request("POST", QStringLiteral("/api/radio/hls/prefetch"), body, auth(m_bearer));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.object().value(QStringLiteral("warming")).toArray().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(mirrorDirs().size(), 2, 5000);

        const QByteArray bad = "{\"urls\":[\"ftp://127.0.0.1/x\"]}";
        QCOMPARE(m_server.request("POST", QStringLiteral("/api/radio/hls/prefetch"), bad, auth(m_bearer)).status, 400);
        QCOMPARE(m_server.request("POST", QStringLiteral("/api/radio/hls/prefetch"), body).status, 401);
        QTRY_COMPARE_WITH_TIMEOUT(mirrorDirs().size(), 0, 15000);
    }

    void relayPassesTheStationThrough()
    {
        const QString sid = QStringLiteral("0b9d6f9e-4c1e-4e7a-9a55-2f1f4b1c9d21");
        RawHttpStream stream;
        QVERIFY(stream.open(m_server.baseUrl(), relayPath(QStringLiteral("/stream/mp3?station=relay"), m_token, sid),
                            "Icy-MetaData: 1\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(stream.headComplete, 10000);
        QVERIFY2(stream.status() == 200, QByteArray(stream.head + stream.body).constData());
        QCOMPARE(stream.header("icy-metaint"), QByteArray("16000"));
        QVERIFY(!stream.header("icy-name").isEmpty());
        QCOMPARE(stream.header("Content-Type"), QByteArray("audio/mpeg"));

        // Kept alive past the idle limit, the relay goes on. The yardstick is a relay without a sid opened after
        // this one: once the server has closed it, the idle limit has passed since this relay opened too.
        const QByteArray keep = QJsonDocument(QJsonObject{{QStringLiteral("sid"), sid}}).toJson();
        bool keptAlive = true;
        const auto keepRelayAlive = [&] {
            keptAlive =
                keptAlive &&
                m_server.request("POST", QStringLiteral("/api/radio/relay/keepalive"), keep, auth(m_bearer)).status ==
                    200;
            return keptAlive;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!keepRelayAlive() || stream.body.contains("StreamTitle='"), 10000);
        QVERIFY(keptAlive);
        RawHttpStream yardstick;
        QVERIFY(
            yardstick.open(m_server.baseUrl(), relayPath(QStringLiteral("/stream/aac?station=yardstick"), m_token)));
        QTRY_VERIFY_WITH_TIMEOUT(!keepRelayAlive() || yardstick.headComplete, 10000);
        QVERIFY(keptAlive);
        QCOMPARE(yardstick.status(), 200);
        QTRY_VERIFY_WITH_TIMEOUT(!keepRelayAlive() || yardstick.closed, 30000);
        QVERIFY(keptAlive);
        // Still open, and still fed: two more seconds of audio is more than a closed relay can have in flight.
        const qsizetype before = stream.body.size();
        QTRY_VERIFY_WITH_TIMEOUT(!keepRelayAlive() || stream.closed || stream.body.size() >= before + 2 * 16000, 15000);
        QVERIFY(keptAlive);
        QVERIFY(!stream.closed);
        // The sid belongs to alice alone.
        QCOMPARE(m_server.request("POST", QStringLiteral("/api/radio/relay/keepalive"), keep, auth(m_bobBearer)).status,
                 404);

        // Without keepalive it is closed.
        QTRY_VERIFY_WITH_TIMEOUT(stream.closed, 8000);
    }

    void relayRefusals_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        const QString mp3 = QString::fromUtf8(QUrl::toPercentEncoding(station(QStringLiteral("/stream/mp3"))));
        QTest::newRow("signed out") << QStringLiteral("url=") + mp3 << 401;
        QTest::newRow("ftp") << QStringLiteral("url=ftp%3A%2F%2F127.0.0.1%2Fx&session=TOKEN") << 400;
        QTest::newRow("bad sid") << QStringLiteral("url=") + mp3 + QStringLiteral("&session=TOKEN&sid=a%20b") << 400;
        QTest::newRow("dead station") << QStringLiteral("url=") +
                                             QString::fromUtf8(QUrl::toPercentEncoding(
                                                 station(QStringLiteral("/stream/mp3?status=500")))) +
                                             QStringLiteral("&session=TOKEN")
                                      << 502;
    }
    void relayRefusals()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        query.replace(QStringLiteral("TOKEN"), QString::fromUtf8(QUrl::toPercentEncoding(m_token)));
        const auto reply = m_server.request("GET", QStringLiteral("/api/radio/relay?") + query);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.object().value(QStringLiteral("error")).toString().isEmpty());
    }

    void relayCapPerUser()
    {
        // Two per user: the third relay of bob is refused while the first two are open.
        const QString mp3 = QString::fromUtf8(QUrl::toPercentEncoding(station(QStringLiteral("/stream/aac"))));
        const QString path = QStringLiteral("/api/radio/relay?url=") + mp3 + QStringLiteral("&session=") +
                             QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(m_bobBearer)));
        RawHttpStream first, second;
        QVERIFY(first.open(m_server.baseUrl(), path));
        QVERIFY(second.open(m_server.baseUrl(), path));
        QTRY_VERIFY_WITH_TIMEOUT(first.headComplete && second.headComplete, 10000);
        const auto third = m_server.request("GET", path);
        QCOMPARE(third.status, 429);
        QVERIFY(third.object().value(QStringLiteral("error")).toString().contains(QStringLiteral("limit 2")));
        // A relay that hangs up frees its slot once the server notices: a new one is then let in.
        first.socket.abort();
        std::unique_ptr<RawHttpStream> replacement;
        const auto tryReplacement = [&] {
            replacement = std::make_unique<RawHttpStream>();
            if (!replacement->open(m_server.baseUrl(), path))
                return false;
            while (!replacement->headComplete && replacement->socket.waitForReadyRead(10000)) {
            }
            return replacement->headComplete && replacement->status() == 200;
        };
        // (QTRY evaluates its condition once more at the end: an admitted relay must not be replaced by then.)
        bool admitted = false;
        QTRY_VERIFY_WITH_TIMEOUT(admitted || (admitted = tryReplacement()), 10000);
    }

    void relayKeepaliveRefusals()
    {
        QCOMPARE(m_server.request("POST", QStringLiteral("/api/radio/relay/keepalive"), "{\"sid\":\"x\"}").status, 401);
        QCOMPARE(m_server.request("POST", QStringLiteral("/api/radio/relay/keepalive"), "{\"sid\":5}", auth(m_bearer))
                     .status,
                 400);
        QCOMPARE(m_server
                     .request("POST", QStringLiteral("/api/radio/relay/keepalive"), "{\"sid\":\"never-opened\"}",
                              auth(m_bearer))
                     .status,
                 404);
    }

    void aStuckPlaylistReadHoldsUpNoRequest()
    {
        // A stand-in encoder makes its playlist a FIFO, so the server's look for a first segment blocks until the
        // test writes it: the slow file read of a stalled disk, on demand.
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        QFile script(bin.path() + QStringLiteral("/ffmpeg"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "for last; do :; done\n" // the playlist is the last argument
                     "mkfifo \"$last\" || exit 1\n"
                     "exec cat >/dev/null\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ServerLauncher server;
        server.setEnvironmentValue(QStringLiteral("PATH"),
                                   bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        QVERIFY2(server.start(), qPrintable(server.output()));
        const DevTokens alice = server.signIn(QStringLiteral("alice"));
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        const ServerLauncher::Headers bearer = auth(alice.accessToken.toUtf8());

        const QByteArray urls =
            "{\"urls\":[\"" + station(QStringLiteral("/stream/mp3?station=stuck")).toUtf8() + "\"]}";
        QCOMPARE(server.request("POST", QStringLiteral("/api/radio/hls/prefetch"), urls, bearer).status, 200);
        const QDir hls(server.dataDir() + QStringLiteral("/hls"));
        QTRY_COMPARE_WITH_TIMEOUT(hls.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1, 10000);
        const QString key = hls.entryList(QDir::Dirs | QDir::NoDotAndDotDot).constFirst();
        const QByteArray fifo = hls.filePath(key + QStringLiteral("/index.m3u8")).toLocal8Bit();

        // A writer can open a FIFO without blocking only while a reader has it open: from here on the server is
        // inside that read, and stays there until the test writes and closes.
        int writer = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            writer >= 0 || (writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0, 20000);
        const QByteArray playlist = "#EXTM3U\n#EXTINF:1.0,\nseg000000.ts\n";
        qsizetype written = -1;
        const auto release = [&] {
            if (writer < 0)
                return;
            written = ::write(writer, playlist.constData(), static_cast<size_t>(playlist.size()));
            ::close(std::exchange(writer, -1));
        };
        const auto releaseOnExit = qScopeGuard(release);

        // Meanwhile the mirrors answer: the stuck read holds no lock that requests need.
        const ServerReply nowPlaying = server.request("GET", QStringLiteral("/api/radio/hls/%1/now-playing").arg(key));
        QCOMPARE(nowPlaying.status, 200);
        QCOMPARE(server.request("POST", QStringLiteral("/api/radio/hls/%1/keepalive").arg(key), {}, bearer).status,
                 200);

        // Once the playlist names a segment, the mirror runs and a start joins it.
        release();
        QCOMPARE(written, playlist.size());
        const ServerReply joined =
            server.request("POST", QStringLiteral("/api/radio/hls/start"),
                           startBody(station(QStringLiteral("/stream/mp3?station=stuck"))), bearer);
        QCOMPARE(joined.status, 200);
        QCOMPARE(joined.object().value(QStringLiteral("stationKey")).toString(), key);
        QCOMPARE(server.stop(), 0);
    }

    void cleanupTestCase() { QCOMPARE(m_server.stop(), 0); }
};

QTEST_GUILESS_MAIN(TestServerHls)
#include "tst_serverhls.moc"
