#include "core/apperror.h"
#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "providers/playlistproviders.h"
#include "services/playlistresolver.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(mirelune::ScriptedReply)

namespace {

QStringList rows(const QList<PlaylistEntry> &entries)
{
    QStringList out;
    for (const PlaylistEntry &e : entries)
        out.append(e.url.toString() + u" | "_s + e.title);
    return out;
}

// "{base}" stands for the peer's "http://127.0.0.1:<port>", "{host}" for "127.0.0.1:<port>", "{dir}" for the
// temporary folder as a file URL.
QString fill(QString text, const ScriptedHttpPeer &peer, const QString &dir = {})
{
    text.replace(u"{base}"_s, peer.baseUrl());
    text.replace(u"{host}"_s, u"127.0.0.1:%1"_s.arg(peer.port()));
    if (!dir.isEmpty())
        text.replace(u"{dir}"_s, QUrl::fromLocalFile(dir).toString());
    return text;
}
QByteArray fill(const QByteArray &text, const ScriptedHttpPeer &peer)
{
    return fill(QString::fromUtf8(text), peer).toUtf8();
}
QStringList fill(QStringList texts, const ScriptedHttpPeer &peer, const QString &dir = {})
{
    for (QString &t : texts)
        t = fill(t, peer, dir);
    return texts;
}

ScriptedReply playlistReply(const QByteArray &body, const QByteArray &type = "audio/x-mpegurl")
{
    return ScriptedReply::text(200, body).withHeader("Content-Type", type);
}

QStringList requestedPaths(const ScriptedHttpPeer &peer)
{
    QStringList out;
    for (const RecordedRequest &r : peer.requests())
        out.append(r.path);
    out.sort();
    return out;
}

QString messageOf(PlaylistResolver &resolver, const QString &argument)
{
    try {
        awaitTask(resolver.resolve(argument));
    } catch (const AppError &e) {
        return e.message();
    }
    return u"(no error)"_s;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Checks an error message: whole, or up to its end when it ends in ": " (the transport's words follow).
void checkMessage(const QString &actual, const QString &expected)
{
    if (expected.endsWith(u": "_s))
        QVERIFY2(actual.startsWith(expected) && actual.size() > expected.size(), qPrintable(actual));
    else
        QCOMPARE(actual, expected);
}

} // namespace

class TestPlaylistResolver : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void remotePlaylistIsFetchedOnceAndParsed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("pls") << u"/lists/radio.pls"_s
                             << playlistReply("[playlist]\nFile1={base}/a.mp3\nTitle1=A\nFile2=b.aac\n",
                                              "audio/x-scpls")
                             << QStringList{u"{base}/a.mp3 | A"_s, u"{base}/lists/b.aac | "_s};
        QTest::newRow("m3u served as plain text")
            << u"/radio.m3u"_s << playlistReply("#EXTM3U\n#EXTINF:-1,One\n{base}/one\n/two\n", "text/plain")
            << QStringList{u"{base}/one | One"_s, u"{base}/two | "_s};
        QTest::newRow("xspf") << u"/a/list.xspf"_s
                              << playlistReply(
                                     "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList>\n"
                                     "<track><location>x.ogg</location><title>X</title></track></trackList></playlist>",
                                     "application/xspf+xml")
                              << QStringList{u"{base}/a/x.ogg | X"_s};
        QTest::newRow("pls under an m3u name")
            << u"/mislabelled.m3u"_s << playlistReply("[playlist]\nFile1=/s.mp3\nTitle1=S\n")
            << QStringList{u"{base}/s.mp3 | S"_s};
        QTest::newRow("m3u that is an HLS stream")
            << u"/live.m3u"_s << playlistReply("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.aac\n")
            << QStringList{u"{base}/live.m3u | "_s};
        QTest::newRow("local files never named by a remote playlist")
            << u"/r/list.m3u"_s << playlistReply("file:///etc/passwd\n/etc/hostname\n../../x.mp3\n")
            << QStringList{u"{base}/etc/hostname | "_s, u"{base}/x.mp3 | "_s};
    }

    void remotePlaylistIsFetchedOnceAndParsed()
    {
        QFETCH(QString, path);
        QFETCH(ScriptedReply, reply);
        QFETCH(QStringList, expected);
        ScriptedHttpPeer peer;
        reply.body = fill(reply.body, peer);
        peer.route("GET", path, reply);
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        const QList<PlaylistEntry> entries = awaitTask(resolver.resolve(peer.url(path).toString()));
        QCOMPARE(rows(entries), fill(expected, peer));
        QCOMPARE(peer.requestCount(), 1);
        QCOMPARE(peer.requests().at(0).path, path);
        QVERIFY(peer.requests().at(0).header("accept").value_or(QByteArray()).contains("audio/x-scpls"));
    }

    void addressesArePlayedAsTheyAre_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stream") << u"{base}/stream.mp3"_s << u"{base}/stream.mp3"_s;
        QTest::newRow("no extension") << u"{base}/live"_s << u"{base}/live"_s;
        QTest::newRow("HLS") << u"{base}/hls/index.M3U8"_s << u"{base}/hls/index.M3U8"_s;
        QTest::newRow("icy") << u"icy://{host}/live"_s << u"http://{host}/live"_s;
        QTest::newRow("icyx") << u"ICYX://{host}/live"_s << u"https://{host}/live"_s;
        QTest::newRow("spaces around") << u"  {base}/padded.aac\n"_s << u"{base}/padded.aac"_s;
    }

    void addressesArePlayedAsTheyAre()
    {
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        ScriptedHttpPeer peer;
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        const QList<PlaylistEntry> entries = awaitTask(resolver.resolve(fill(argument, peer)));
        QCOMPARE(rows(entries), QStringList{fill(expected, peer) + u" | "_s});
        QCoreApplication::processEvents();
        QCOMPARE(peer.requestCount(), 0);
    }

    void nestedPlaylistsAreExpandedOneLevel()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/top.m3u"_s,
                   playlistReply("#EXTM3U\n#EXTINF:-1,Direct\n/direct.mp3\n#EXTINF:-1,Nested PLS\n/n1.pls\n"
                                 "#EXTINF:-1,Nested M3U\n/n2.m3u\n/after.aac\n"));
        peer.route("GET", u"/n1.pls"_s,
                   playlistReply("[playlist]\nFile1=/a.mp3\nTitle1=A\nFile2=/deeper.pls\nFile3=/b.aac\n"));
        peer.route("GET", u"/n2.m3u"_s, playlistReply("/c.mp3\n/deeper2.xspf\n/deeper3.m3u\n/hls/index.m3u8\n"));
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        const QList<PlaylistEntry> entries = awaitTask(resolver.resolve(peer.url(u"/top.m3u"_s).toString()));
        QCOMPARE(rows(entries), fill(QStringList{u"{base}/direct.mp3 | Direct"_s, u"{base}/a.mp3 | A"_s,
                                                 u"{base}/b.aac | Nested PLS"_s, u"{base}/c.mp3 | Nested M3U"_s,
                                                 u"{base}/hls/index.m3u8 | Nested M3U"_s, u"{base}/after.aac | "_s},
                                     peer));
        // Playlists inside nested ones are never asked for.
        QCoreApplication::processEvents();
        QCOMPARE(requestedPaths(peer), (QStringList{u"/n1.pls"_s, u"/n2.m3u"_s, u"/top.m3u"_s}));
    }

    void nestedFetchesAreBounded()
    {
        ScriptedHttpPeer peer;
        QByteArray top = "#EXTM3U\n";
        for (int i = 0; i < 8; ++i) {
            top += "/n" + QByteArray::number(i) + ".pls\n";
            peer.route("GET", u"/n%1.pls"_s.arg(i),
                       playlistReply("[playlist]\nFile1=/s" + QByteArray::number(i) + ".mp3\n"));
        }
        top += "/last.mp3\n";
        peer.route("GET", u"/top.m3u"_s, playlistReply(top));
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        const QList<PlaylistEntry> entries = awaitTask(resolver.resolve(peer.url(u"/top.m3u"_s).toString()));
        QCOMPARE(PlaylistResolver::kMaxNestedFetches, 5);
        QCOMPARE(rows(entries), fill(QStringList{u"{base}/s0.mp3 | "_s, u"{base}/s1.mp3 | "_s, u"{base}/s2.mp3 | "_s,
                                                 u"{base}/s3.mp3 | "_s, u"{base}/s4.mp3 | "_s, u"{base}/last.mp3 | "_s},
                                     peer));
        QCoreApplication::processEvents();
        QCOMPARE(requestedPaths(peer),
                 (QStringList{u"/n0.pls"_s, u"/n1.pls"_s, u"/n2.pls"_s, u"/n3.pls"_s, u"/n4.pls"_s, u"/top.m3u"_s}));
    }

    void aFailedNestedPlaylistDropsOnlyItsEntry()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/top.m3u"_s,
                   playlistReply("/missing.pls\n/page.xspf\n/empty.m3u\n/closed.pls\n/ok.pls\n/direct.mp3\n"));
        peer.route("GET", u"/page.xspf"_s, ScriptedReply::text(200, "<!DOCTYPE html><html></html>"));
        peer.route("GET", u"/empty.m3u"_s, playlistReply("#EXTM3U\n"));
        peer.route("GET", u"/closed.pls"_s, ScriptedReply::closing());
        peer.route("GET", u"/ok.pls"_s, playlistReply("[playlist]\nFile1=/fine.mp3\n"));
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        const QList<PlaylistEntry> entries = awaitTask(resolver.resolve(peer.url(u"/top.m3u"_s).toString()));
        QCOMPARE(rows(entries), fill(QStringList{u"{base}/fine.mp3 | "_s, u"{base}/direct.mp3 | "_s}, peer));
    }

    void redirectedPlaylistResolvesAgainstItsNewAddress()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/old.pls"_s, ScriptedReply::empty(302).withHeader("Location", "/new/list.m3u"));
        peer.route("GET", u"/new/list.m3u"_s, playlistReply("rel.mp3\n"));
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        const QList<PlaylistEntry> entries = awaitTask(resolver.resolve(peer.url(u"/old.pls"_s).toString()));
        // The redirect target is an M3U, whatever the first address said.
        QCOMPARE(rows(entries), fill(QStringList{u"{base}/new/rel.mp3 | "_s}, peer));
    }

    // Station servers hand their playlists out from other hosts; nothing of the first address goes along.
    void aPlaylistMovedToAnotherPlainHttpHostIsFollowed()
    {
        ScriptedHttpPeer first;
        ScriptedHttpPeer second(u"127.0.0.2"_s);
        QVERIFY(second.isListening());
        first.route(
            "GET", u"/moved.pls"_s,
            ScriptedReply::empty(302).withHeader("Location", (second.baseUrl() + u"/lists/radio.pls"_s).toUtf8()));
        second.route("GET", u"/lists/radio.pls"_s,
                     playlistReply("[playlist]\nFile1=a.mp3\nTitle1=A\n", "audio/x-scpls"));
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        const QList<PlaylistEntry> entries =
            awaitTask(resolver.resolve(first.url(u"/moved.pls?session=secret"_s).toString()));
        // Relative entries are relative to where the playlist was found.
        QCOMPARE(rows(entries), QStringList{second.baseUrl() + u"/lists/a.mp3 | A"_s});
        QCOMPARE(second.requestCount(), 1);
        const RecordedRequest &moved = second.requests().at(0);
        QVERIFY(!moved.hasQuery);
        QVERIFY(!moved.header("authorization"));
        QVERIFY(!moved.header("cookie"));
    }

    void credentialsInARedirectAreDropped()
    {
        ScriptedHttpPeer first;
        ScriptedHttpPeer second(u"127.0.0.2"_s);
        const QByteArray target = u"http://user:secret@127.0.0.2:%1/list.pls"_s.arg(second.port()).toUtf8();
        first.route("GET", u"/moved.pls"_s, ScriptedReply::empty(302).withHeader("Location", target));
        second.route("GET", u"/list.pls"_s, [](const RecordedRequest &r) {
            if (r.header("authorization"))
                return playlistReply("http://127.0.0.1:9/leaked.mp3\n");
            return ScriptedReply::text(401, "who are you").withHeader("WWW-Authenticate", "Basic realm=\"radio\"");
        });
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        checkMessage(messageOf(resolver, first.url(u"/moved.pls"_s).toString()),
                     u"“moved.pls” could not be loaded: the server answered 401 (Unauthorized)."_s);
        QCOMPARE(second.requestCount(), 1);
    }

    void redirectsBetweenHostsEndAfterFive()
    {
        ScriptedHttpPeer first;
        ScriptedHttpPeer second(u"127.0.0.2"_s);
        first.route("GET", u"/loop.pls"_s,
                    ScriptedReply::empty(302).withHeader("Location", second.url(u"/loop.pls"_s).toEncoded()));
        second.route("GET", u"/loop.pls"_s,
                     ScriptedReply::empty(302).withHeader("Location", first.url(u"/loop.pls"_s).toEncoded()));
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        checkMessage(messageOf(resolver, first.url(u"/loop.pls"_s).toString()),
                     u"“loop.pls” could not be loaded: it redirects too many times."_s);
        QCOMPARE(first.requestCount() + second.requestCount(), 1 + PlaylistResolver::kMaxRedirects);
    }

    // One limit for the whole fetch: time spent before the redirect is not given again after it.
    void redirectsShareTheTimeLimit()
    {
        auto clock = std::make_shared<ManualClock>();
        ScriptedHttpPeer first;
        ScriptedHttpPeer second(u"127.0.0.2"_s);
        const QByteArray target = second.url(u"/slow.pls"_s).toEncoded();
        first.route("GET", u"/moved.pls"_s, [clock, target](const RecordedRequest &) {
            clock->advance(6s);
            return ScriptedReply::empty(302).withHeader("Location", target);
        });
        second.route("GET", u"/slow.pls"_s, ScriptedReply::hanging());
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>(clock), clock);
        auto task = resolver.resolve(first.url(u"/moved.pls"_s).toString());
        QVERIFY(second.waitForRequests(1));
        clock->advance(3999ms);
        QCoreApplication::processEvents();
        QVERIFY(!task.isReady());
        clock->advance(1ms);
        QTRY_VERIFY(task.isReady());
        try {
            awaitTask(std::move(task));
            QFAIL("no error");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), u"“moved.pls” could not be loaded: the server did not answer within 10 seconds."_s);
        }
    }

    void remoteFailuresAreReportedClearly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("message");
        const QByteArray overLimit(kMaxPlaylistBytes + 1, '#');
        ScriptedReply endless;
        endless.raw = "HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\n" + QByteArray(4 * 1024 * 1024, '#');
        endless.closeAfterReply = true;

        QTest::newRow("404") << u"/gone.pls"_s << ScriptedReply::text(404, "no")
                             << u"“gone.pls” could not be loaded: the server answered 404 (Not Found)."_s;
        QTest::newRow("503") << u"/busy.m3u"_s << ScriptedReply::text(503, "later")
                             << u"“busy.m3u” could not be loaded: the server answered 503 (Service Unavailable)."_s;
        QTest::newRow("unusual status") << u"/tea.xspf"_s << ScriptedReply::text(418, "")
                                        << u"“tea.xspf” could not be loaded: the server answered 418."_s;
        QTest::newRow("redirect to a file")
            << u"/moved.pls"_s << ScriptedReply::empty(302).withHeader("Location", "file:///etc/passwd")
            << u"“moved.pls” could not be loaded: the server answered 302 (a redirect to an address that is not "
               "followed)."_s;
        QTest::newRow("too large, announced")
            << u"/big.m3u"_s << playlistReply(overLimit) << u"“big.m3u” is too large for a playlist (over 1 MiB)."_s;
        QTest::newRow("too large, without a length")
            << u"/endless.m3u"_s << endless << u"“endless.m3u” is too large for a playlist (over 1 MiB)."_s;
        QTest::newRow("connection closed")
            << u"/cut.pls"_s << ScriptedReply::closing() << u"“cut.pls” could not be loaded: "_s;
        QTest::newRow("web page") << u"/page.pls"_s << ScriptedReply::text(200, "<html>Sorry</html>")
                                  << u"“page.pls” is not a PLS playlist."_s;
        QTest::newRow("nothing playable") << u"/odd.m3u"_s << playlistReply("#EXTM3U\nrtsp://127.0.0.1/x\n")
                                          << u"“odd.m3u” lists no stream or file that can be played."_s;
        QTest::newRow("only nested playlists that fail")
            << u"/top.m3u"_s << playlistReply("/missing.pls\n/missing.xspf\n")
            << u"“top.m3u” lists no stream or file that can be played."_s;
    }

    void remoteFailuresAreReportedClearly()
    {
        QFETCH(QString, path);
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, message);
        ScriptedHttpPeer peer;
        peer.route("GET", path, reply);
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        checkMessage(messageOf(resolver, peer.url(path).toString()), message);
    }

    // Through the registry entry, whose client takes its time from the injected clock.
    void aSilentServerTimesOutAfterTenSeconds()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/slow.pls"_s, ScriptedReply::hanging());
        auto clock = std::make_shared<ManualClock>();
        ServiceRegistry registry({overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock))});
        const std::shared_ptr<PlaylistResolver> resolver = registry.read(playlistResolverProvider);
        QVERIFY(resolver);
        auto task = resolver->resolve(peer.url(u"/slow.pls"_s).toString());
        QVERIFY(peer.waitForRequests(1));
        clock->advance(9s);
        QCoreApplication::processEvents();
        QVERIFY(!task.isReady());
        clock->advance(1s);
        try {
            awaitTask(std::move(task));
            QFAIL("no error");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), u"“slow.pls” could not be loaded: the server did not answer within 10 seconds."_s);
        }
        QTRY_COMPARE(peer.openConnections(), 0);
    }

    void localFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("pls with relative entries")
            << u"list.pls"_s << QByteArray("[playlist]\nFile1=a.mp3\nTitle1=A\nFile2=sub/b.ogg\nFile3=/abs/c.flac\n")
            << QStringList{u"{dir}/a.mp3 | A"_s, u"{dir}/sub/b.ogg | "_s, u"file:///abs/c.flac | "_s};
        QTest::newRow("m3u8 list of stations")
            << u"stations.m3u8"_s << QByteArray("#EXTM3U\n#EXTINF:-1,Web\n{base}/web.mp3\nlocal.aac\n")
            << QStringList{u"{base}/web.mp3 | Web"_s, u"{dir}/local.aac | "_s};
        QTest::newRow("HLS m3u8") << u"live.m3u8"_s
                                  << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.aac\n")
                                  << QStringList{u"{dir}/live.m3u8 | "_s};
        QTest::newRow("xspf") << u"list.XSPF"_s
                              << QByteArray("<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track>"
                                            "<location>t.mp3</location><title>T</title></track></trackList>"
                                            "</playlist>")
                              << QStringList{u"{dir}/t.mp3 | T"_s};
        QTest::newRow("audio file") << u"song.mp3"_s << QByteArray("ID3\x04\0\0", 6)
                                    << QStringList{u"{dir}/song.mp3 | "_s};
        QTest::newRow("no extension") << u"recording"_s << QByteArray("data") << QStringList{u"{dir}/recording | "_s};
    }

    void localFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        ScriptedHttpPeer peer;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(name), fill(content, peer)));
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        const QList<PlaylistEntry> entries = awaitTask(resolver.resolve(dir.filePath(name)));
        QCOMPARE(rows(entries), fill(expected, peer, dir.path()));
        QCoreApplication::processEvents();
        QCOMPARE(peer.requestCount(), 0);
    }

    void localArgumentForms_data()
    {
        QTest::addColumn<QString>("workingFolder"); // under the temporary folder
        QTest::addColumn<QString>("argument");
        QTest::newRow("absolute path") << QString() << u"{dir}/My Lists/list #1.m3u"_s;
        QTest::newRow("file URL") << QString() << u"{url}/My%20Lists/list%20%231.m3u"_s;
        QTest::newRow("relative path") << QString() << u"My Lists/list #1.m3u"_s;
        QTest::newRow("relative, up and down") << u"other"_s << u"../My Lists/./list #1.m3u"_s;
    }

    void localArgumentForms()
    {
        QFETCH(QString, workingFolder);
        QFETCH(QString, argument);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(u"My Lists"_s));
        QVERIFY(QDir(dir.path()).mkpath(u"other"_s));
        QVERIFY(writeFile(dir.filePath(u"My Lists/list #1.m3u"_s), "song.mp3\n"));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.filePath(workingFolder)));
        argument.replace(u"{dir}"_s, dir.path());
        argument.replace(u"{url}"_s, QUrl::fromLocalFile(dir.path()).toString());
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        QList<PlaylistEntry> entries;
        try {
            entries = awaitTask(resolver.resolve(argument));
        } catch (const AppError &e) {
            QDir::setCurrent(previous);
            QFAIL(qPrintable(e.message()));
        }
        QDir::setCurrent(previous);
        QCOMPARE(rows(entries),
                 QStringList{QUrl::fromLocalFile(dir.filePath(u"My Lists/song.mp3"_s)).toString() + u" | "_s});
    }

    void localPlaylistExpandsNestedOnesOneLevel()
    {
        ScriptedHttpPeer peer;
        peer.route("GET", u"/remote.pls"_s, playlistReply("[playlist]\nFile1=/r.mp3\nFile2=/again.m3u\n"));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(u"top.m3u"_s), fill(QByteArray("inner.pls\n{base}/remote.pls\n"), peer)));
        QVERIFY(writeFile(dir.filePath(u"inner.pls"_s), "[playlist]\nFile1=deeper.m3u\nFile2=c.mp3\n"));
        QVERIFY(writeFile(dir.filePath(u"deeper.m3u"_s), "never.mp3\n"));
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        const QList<PlaylistEntry> entries = awaitTask(resolver.resolve(dir.filePath(u"top.m3u"_s)));
        QCOMPARE(rows(entries), fill(QStringList{u"{dir}/c.mp3 | "_s, u"{base}/r.mp3 | "_s}, peer, dir.path()));
        QCoreApplication::processEvents();
        QCOMPARE(requestedPaths(peer), QStringList{u"/remote.pls"_s});
    }

    void localFailuresAreReportedClearly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing playlist") << u"missing.pls"_s << u"The file “{path}/missing.pls” does not exist."_s;
        QTest::newRow("missing audio file") << u"gone.mp3"_s << u"The file “{path}/gone.mp3” does not exist."_s;
        QTest::newRow("folder") << u"folder.pls"_s << u"“folder.pls” is a folder, not a stream or playlist file."_s;
        QTest::newRow("too large") << u"big.m3u"_s << u"“big.m3u” is too large for a playlist (over 1 MiB)."_s;
        QTest::newRow("not a playlist") << u"fake.pls"_s << u"“fake.pls” is not a PLS playlist."_s;
    }

    void localFailuresAreReportedClearly()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(u"folder.pls"_s));
        QFile big(dir.filePath(u"big.m3u"_s));
        // Sparse: the size alone must refuse it.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(64 * kMaxPlaylistBytes));
        big.close();
        QVERIFY(writeFile(dir.filePath(u"fake.pls"_s), "just text\n"));
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        QCOMPARE(messageOf(resolver, dir.filePath(name)), QString(message).replace(u"{path}"_s, dir.path()));
    }

    void argumentsThatNameNothingPlayable_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString() << u"No stream address or file was given."_s;
        QTest::newRow("blank") << u"  \t"_s << u"No stream address or file was given."_s;
        QTest::newRow("rtsp") << u"rtsp://127.0.0.1/live"_s
                              << u"“rtsp://127.0.0.1/live” is not an address that can be played. Give an http or "
                                 "https address, or an audio or playlist file."_s;
        QTest::newRow("no host") << u"http:///live.pls"_s
                                 << u"“http:///live.pls” is not an address that can be played. Give an http or "
                                    "https address, or an audio or playlist file."_s;
    }

    void argumentsThatNameNothingPlayable()
    {
        QFETCH(QString, argument);
        QFETCH(QString, message);
        PlaylistResolver resolver(std::make_shared<PlainHttpClient>());
        QCOMPARE(messageOf(resolver, argument), message);
    }
};

QTEST_GUILESS_MAIN(TestPlaylistResolver)
#include "tst_playlistresolver.moc"
