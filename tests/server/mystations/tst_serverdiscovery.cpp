// End-to-end tests of "/api/radio/discover-stream" on mirelune-server, against the test pages it serves itself
// under "/discover-test/": every format (direct audio, PLS, M3U, extended M3U, HLS, XSPF, ASX, HTML), the broken
// pages, the limits, and the refusal of local addresses by a server that was not told to allow them.
#include "support/scriptedhttppeer.h"
#include "support/serverlauncher.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace mirelune;

namespace {

// Goes through QJsonDocument so that quotes and backslashes in an address are escaped; the result
// is {"url":"..."}. The mirror's start request takes the same body, so
// refusesLocalAddressesWithoutTheOption() uses this there too.
QByteArray discoverBody(const QString &url)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("url"), url}}).toJson(QJsonDocument::Compact);
}

// "path type codec bitrate" per stream, with the server's origin taken off the address.
QStringList streamsOf(const ServerReply &reply, const QString &origin)
{
    // Keeps the order of the answer, and the tests compare whole lists, so a changed order fails
    // them just as a wrong stream would. A reply without a "streams" array gives an empty list,
    // the same as a discovery that found nothing, so check the status first to tell the two apart.
    QStringList out;
    for (const QJsonValue &value : reply.object().value(QStringLiteral("streams")).toArray()) {
        // Absent fields read as an empty string or 0: an HLS stream with neither codec nor bitrate
        // comes out as "/x.m3u8 hls  0", with two spaces where the codec would be.
        const QJsonObject stream = value.toObject();
        QString url = stream.value(QStringLiteral("url")).toString();
        // An address on another origin stays whole, so it cannot match an expected row, which
        // begins with "/".
        if (url.startsWith(origin))
            url = url.mid(origin.size());
        // Joined, not formatted: an address may hold "%2F".
        out << url + u' ' + stream.value(QStringLiteral("type")).toString() + u' ' +
                   stream.value(QStringLiteral("codec")).toString() + u' ' +
                   QString::number(stream.value(QStringLiteral("bitrate")).toInt());
    }
    return out;
}

} // namespace

// The shared server plays both parts: it runs the discovery and serves the pages being discovered,
// so it has to be allowed to fetch from loopback. initTestCase() starts it and signs alice in, and
// no later test replaces m_server or m_token, so a single test or row can also be run alone. Tests
// that need another limit or a stricter address rule start a server of their own.
class TestServerDiscovery : public QObject {
    Q_OBJECT

    ServerLauncher m_server;
    // Alice's access token on m_server, as the bytes that go into the Authorization header. The
    // other servers issue their own tokens.
    QByteArray m_token;

    // Server and token are parameters because several tests start their own server or use a second
    // user. It returns once the answer is there and passes any status on, so the caller has to
    // check it; a discovery that must stay open while others run needs an asynchronous request
    // instead, as in capsTheDiscoveriesOfOneUser().
    ServerReply discover(ServerLauncher &server, const QByteArray &token, const QString &url)
    {
        return server.request("POST", QStringLiteral("/api/radio/discover-stream"), discoverBody(url),
                              {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    }

    // What streamsOf() cuts off. The expected rows keep their leading "/", so this text must not
    // end in one.
    QString origin() const { return m_server.baseUrl().toString(); }

private Q_SLOTS:
    // Qt Test runs this once before the other tests and skips them if a check here fails, so they
    // can rely on a running server and a valid token.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        const DevTokens alice = m_server.signIn(QStringLiteral("alice"));
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        m_token = alice.accessToken.toUtf8();
        // The programmes are encoded on first use; a probe's few seconds must not be spent waiting for that.
        for (const char *name : {"mp3", "aac", "vorbis", "opus"}) {
            const ServerReply warm =
                m_server.request("GET", QStringLiteral("/discover-test/unlabelled/") + QString::fromLatin1(name));
            // A programme that cannot be served fails here with its own message, not later as an
            // unexplained empty stream list.
            QVERIFY2(warm.status == 200, warm.body.constData());
        }
    }

    // Qt Test calls this first and then runs findsTheStreamsOfEachFormat() once per row. Values
    // must follow in the order and with the exact types of the columns. "streams" holds lines in
    // the form that streamsOf() builds, "favicon" holds a path on the server, and an empty name or
    // favicon means that the answer must not give one.
    void findsTheStreamsOfEachFormat_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("favicon");

        QTest::newRow("direct MP3") << QStringLiteral("/stream/mp3")
                                    << QStringList{QStringLiteral("/stream/mp3 mp3 MP3 128")}
                                    << QStringLiteral("Mirelune test mp3") << QString();
        QTest::newRow("direct AAC") << QStringLiteral("/stream/aac")
                                    << QStringList{QStringLiteral("/stream/aac aac AAC 96")}
                                    << QStringLiteral("Mirelune test aac") << QString();
        // Type and codec are separate findings: Vorbis and Opus share the type "ogg", and the
        // codec, OGG or OPUS, tells them apart.
        QTest::newRow("direct Vorbis") << QStringLiteral("/stream/vorbis")
                                       << QStringList{QStringLiteral("/stream/vorbis ogg OGG 96")}
                                       << QStringLiteral("Mirelune test vorbis") << QString();
        QTest::newRow("direct Opus") << QStringLiteral("/stream/opus")
                                     << QStringList{QStringLiteral("/stream/opus ogg OPUS 64")}
                                     << QStringLiteral("Mirelune test opus") << QString();
        // Older stream servers answer "ICY 200 OK" instead of an HTTP status line.
        QTest::newRow("direct MP3 with the ICY status line")
            << QStringLiteral("/stream/mp3?icy_status=1")
            << QStringList{QStringLiteral("/stream/mp3?icy_status=1 mp3 MP3 128")}
            << QStringLiteral("Mirelune test mp3") << QString();
        // A stream that is reached by a redirect is reported under the address that was asked for,
        // not under the target. The target's own "?" and "=" are encoded so that they stay inside
        // "to", and the expected text keeps them encoded: decoding the address anywhere on the way
        // would break this row.
        QTest::newRow("redirect to an ICY station")
            << QStringLiteral("/discover-test/redirect?to=%2Fstream%2Faac%3Ficy_status%3D1")
            << QStringList{QStringLiteral("/discover-test/redirect?to=%2Fstream%2Faac%3Ficy_status%3D1 aac AAC 96")}
            << QStringLiteral("Mirelune test aac") << QString();
        // Labelled application/octet-stream: only the first bytes tell.
        QTest::newRow("MP3 by its frames")
            << QStringLiteral("/discover-test/unlabelled/mp3")
            << QStringList{QStringLiteral("/discover-test/unlabelled/mp3 mp3 MP3 128")} << QString() << QString();
        // Without a label the AAC and Opus rows expect bitrate 0, while the MP3 row above still
        // expects 128. No station name comes with these three either.
        QTest::newRow("AAC by its frames")
            << QStringLiteral("/discover-test/unlabelled/aac")
            << QStringList{QStringLiteral("/discover-test/unlabelled/aac aac AAC 0")} << QString() << QString();
        QTest::newRow("Opus by its Ogg head")
            << QStringLiteral("/discover-test/unlabelled/opus")
            << QStringList{QStringLiteral("/discover-test/unlabelled/opus ogg OPUS 0")} << QString() << QString();
        // The expected name is the one that the first entry gives when it is asked directly, see
        // "direct MP3". A playlist with a title of its own, such as the extended M3U below, is
        // expected to be named by that title instead.
        QTest::newRow("PLS") << QStringLiteral("/discover-test/listen.pls")
                             << QStringList{QStringLiteral("/stream/mp3 mp3 MP3 128"),
                                            QStringLiteral("/stream/aac aac AAC 96")}
                             << QStringLiteral("Mirelune test mp3") << QString();
        QTest::newRow("M3U") << QStringLiteral("/discover-test/listen.m3u")
                             << QStringList{QStringLiteral("/stream/aac aac AAC 96")}
                             << QStringLiteral("Mirelune test aac") << QString();
        QTest::newRow("extended M3U") << QStringLiteral("/discover-test/listen.m3u8")
                                      << QStringList{QStringLiteral("/stream/vorbis ogg OGG 96"),
                                                     QStringLiteral("/stream/opus ogg OPUS 64")}
                                      << QStringLiteral("Test FM extended") << QString();
        // An HLS playlist is itself the thing to play, so the answer holds its own address once
        // and does not list what it refers to. The plain M3U rows expect the addresses of their
        // entries.
        QTest::newRow("HLS master") << QStringLiteral("/discover-test/hls-master.m3u8")
                                    << QStringList{QStringLiteral("/discover-test/hls-master.m3u8 hls AAC 128")}
                                    << QString() << QString();
        // The two spaces before the 0 are intended: the codec between them is empty.
        QTest::newRow("HLS media") << QStringLiteral("/discover-test/hls-media.m3u8")
                                   << QStringList{QStringLiteral("/discover-test/hls-media.m3u8 hls  0")} << QString()
                                   << QString();
        // The document's own entity would add an MP3 stream if it were expanded.
        QTest::newRow("XSPF") << QStringLiteral("/discover-test/listen.xspf")
                              << QStringList{QStringLiteral("/stream/opus ogg OPUS 64")}
                              << QStringLiteral("Test FM XSPF") << QString();
        QTest::newRow("ASX with a nested playlist")
            << QStringLiteral("/discover-test/listen.asx")
            << QStringList{QStringLiteral("/stream/mp3 mp3 MP3 128"), QStringLiteral("/stream/aac aac AAC 96")}
            << QStringLiteral("Test FM ASX") << QString();
        // The order is part of the expectation, and the name is expected with a plain "&" in it.
        QTest::newRow("HTML page") << QStringLiteral("/discover-test/station.html")
                                   << QStringList{QStringLiteral("/stream/mp3 mp3 MP3 128"),
                                                  QStringLiteral("/stream/vorbis ogg OGG 96"),
                                                  QStringLiteral("/stream/opus ogg OPUS 64"),
                                                  QStringLiteral("/stream/aac aac AAC 96")}
                                   << QStringLiteral("Mirelune Test FM & Friends") << QStringLiteral("/favicon/7.png");
        QTest::newRow("HTML page named by og:site_name")
            << QStringLiteral("/discover-test/site-name.html")
            << QStringList{QStringLiteral("/stream/mp3 mp3 MP3 128"), QStringLiteral("/stream/aac aac AAC 96")}
            << QStringLiteral("Harbour Radio") << QStringLiteral("/favicon/3.ico");
        // Unlike the redirect to a station above, the redirect leaves no trace here: the answer
        // holds the stream that the playlist names.
        QTest::newRow("redirect to a playlist")
            << QStringLiteral("/discover-test/redirect?to=/discover-test/listen.m3u")
            << QStringList{QStringLiteral("/stream/aac aac AAC 96")} << QStringLiteral("Mirelune test aac")
            << QString();
        // One playlist inside another is followed, a second level is not. Going too deep is no
        // error either: the next row expects status 200 with an empty list.
        QTest::newRow("playlist in a playlist")
            << QStringLiteral("/discover-test/nested-once.m3u") << QStringList{QStringLiteral("/stream/aac aac AAC 96")}
            << QStringLiteral("Mirelune test aac") << QString();
        QTest::newRow("playlist nested twice")
            << QStringLiteral("/discover-test/nested-twice.m3u") << QStringList() << QString() << QString();
        // The "entry" number makes the twenty addresses differ, so they cannot be taken for
        // duplicates of one stream, and it shows that they come back in order. For i = 3 the line
        // is "/stream/mp3?entry=3 mp3 MP3 128".
        QStringList twenty;
        for (int i = 1; i <= 20; ++i)
            twenty << QStringLiteral("/stream/mp3?entry=%1 mp3 MP3 128").arg(i);
        QTest::newRow("at most 20 candidates")
            << QStringLiteral("/discover-test/many.m3u") << twenty << QStringLiteral("Mirelune test mp3") << QString();
        // Broken pages that still answer: nothing playable is an empty list, not an error.
        QTest::newRow("HTML page without audio") << QStringLiteral("/discover-test/no-audio.html") << QStringList()
                                                 << QStringLiteral("Nothing to hear") << QString();
        QTest::newRow("PLS of dead entries")
            << QStringLiteral("/discover-test/dead.pls") << QStringList() << QString() << QString();
        QTest::newRow("M3U of a web page")
            << QStringLiteral("/discover-test/not-audio.m3u") << QStringList() << QString() << QString();
    }

    void findsTheStreamsOfEachFormat()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, streams);
        QFETCH(QString, name);
        QFETCH(QString, favicon);
        // The rows hold paths because the server's address is known only once it runs; url() makes
        // them absolute here.
        const ServerReply reply = discover(m_server, m_token, m_server.url(path).toString());
        // Comes before the stream comparison, since an error reply would also read as an empty
        // list and pass the rows that expect none.
        QVERIFY2(reply.status == 200, reply.body.constData());
        QCOMPARE(streamsOf(reply, origin()), streams);
        const QJsonObject metadata = reply.object().value(QStringLiteral("metadata")).toObject();
        QCOMPARE(metadata.value(QStringLiteral("name")).toString(), name);
        // The icon has to come back as a full address, so "/favicon/7.png" is compared with the
        // server's origin in front. An empty column is kept empty, as it stands for no icon and
        // not for the server's root.
        QCOMPARE(metadata.value(QStringLiteral("favicon")).toString(),
                 favicon.isEmpty() ? QString() : m_server.url(favicon).toString());
    }

    // Each row expects 502, because the request itself is in order and the fault lies with the
    // site that was fetched. The error text is compared as a whole, so a new wording or another
    // limit in the message has to be changed here too.
    void answersPagesThatBreakALimitWithAnError_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("redirect loop") << QStringLiteral("/discover-test/loop") << 502
                                       << QStringLiteral("more than 5 redirects");
        QTest::newRow("5 MB page") << QStringLiteral("/discover-test/big.html") << 502
                                   << QStringLiteral("the answer from 127.0.0.1 is larger than 2 MB");
        QTest::newRow("error status") << QStringLiteral("/stream/mp3?status=404") << 502
                                      << QStringLiteral("127.0.0.1 answered HTTP 404");
        // Goes through a redirect because url() can only name pages of the test server. The row
        // relies on nothing listening on port 1 of the machine that runs the tests.
        QTest::newRow("nothing listening") << QStringLiteral("/discover-test/redirect?to=http://127.0.0.1:1/") << 502
                                           << QStringLiteral("127.0.0.1 could not be reached (no connection)");
    }

    void answersPagesThatBreakALimitWithAnError()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, error);
        const ServerReply reply = discover(m_server, m_token, m_server.url(path).toString());
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.object().value(QStringLiteral("error")).toString(), error);
    }

    void rejectsBadRequests_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no url") << QByteArray("{}");
        QTest::newRow("url not text") << QByteArray("{\"url\":5}");
        QTest::newRow("ftp") << QByteArray("{\"url\":\"ftp://127.0.0.1/x.pls\"}");
        QTest::newRow("no scheme") << QByteArray("{\"url\":\"radio.example/listen\"}");
        // A name and password in the address are refused even though scheme and host are
        // acceptable.
        QTest::newRow("user information") << QByteArray("{\"url\":\"http://me:pw@127.0.0.1/\"}");
        QTest::newRow("not json") << QByteArray("url=http://127.0.0.1/");
    }

    void rejectsBadRequests()
    {
        QFETCH(QByteArray, body);
        const ServerReply reply =
            m_server.request("POST", QStringLiteral("/api/radio/discover-stream"), body,
                             {{"Authorization", "Bearer " + m_token}, {"Content-Type", "application/json"}});
        QCOMPARE(reply.status, 400);
        // The wording is left open here; the answer just has to carry some explanation.
        QVERIFY(!reply.object().value(QStringLiteral("error")).toString().isEmpty());
    }

    // Body and address are valid in both requests, so that nothing but the sign-in can fail: first
    // without an Authorization header, then with a token that the server never issued.
    void needsASignedInCaller()
    {
        const QByteArray body = discoverBody(m_server.url(QStringLiteral("/stream/mp3")).toString());
        QCOMPARE(m_server
                     .request("POST", QStringLiteral("/api/radio/discover-stream"), body,
                              {{"Content-Type", "application/json"}})
                     .status,
                 401);
        QCOMPARE(discover(m_server, "not-a-token", m_server.url(QStringLiteral("/stream/mp3")).toString()).status, 401);
    }

    // Each discovery holds a worker for up to its time limit: past the cap, a user's next one is refused at once,
    // while other users are not held up, and a finished one frees its place.
    void capsTheDiscoveriesOfOneUser()
    {
        ScriptedHttpPeer silent; // a site that never answers
        silent.setFallback(ScriptedReply::hanging());
        ServerLauncher capped;
        // With a cap of 1 a single open discovery uses up alice's share. The 30 seconds keep that
        // discovery open while the other requests run, so the test decides when it ends and not
        // the time limit.
        QVERIFY2(capped.start({QStringLiteral("--max-discoveries-per-user"), QStringLiteral("1"),
                               QStringLiteral("--discover-seconds"), QStringLiteral("30")}),
                 qPrintable(capped.output()));
        const DevTokens alice = capped.signIn(QStringLiteral("alice"));
        const DevTokens bob = capped.signIn(QStringLiteral("bob"));
        QVERIFY2(alice.isValid() && bob.isValid(), qPrintable(alice.error + bob.error));

        // discover() would wait for an answer that does not come, so the first request is sent
        // asynchronously and stays open in the background.
        QNetworkAccessManager manager;
        QNetworkRequest request(capped.url(QStringLiteral("/api/radio/discover-stream")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + alice.accessToken.toUtf8());
        // Declared after the manager and so destroyed before it, also when a failed check returns
        // from the test early.
        std::unique_ptr<QNetworkReply> first(
            manager.post(request, discoverBody(silent.url(QStringLiteral("/never")).toString())));
        // Once the silent site has seen the request, the server is certain to be inside alice's
        // discovery. Without this wait her second request could arrive first and take the place,
        // and the 429 below would depend on timing.
        QVERIFY(silent.waitForRequests(1));

        const QString stream = capped.url(QStringLiteral("/stream/mp3")).toString();
        // Asks for a stream that works, so the refusal can only come from the cap. Bob gets 200
        // for the same address while alice's first discovery is still open.
        const ServerReply refused = discover(capped, alice.accessToken.toUtf8(), stream);
        QCOMPARE(refused.status, 429);
        QVERIFY(!refused.error().isEmpty());
        QCOMPARE(discover(capped, bob.accessToken.toUtf8(), stream).status, 200);

        silent.dropConnections();
        // Runs the event loop while it waits, which the reply needs in order to finish. The 10
        // seconds stay well below the limit of 30, so it is the dropped connection that ends the
        // discovery; that is also why 502 follows and not the 504 of a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(first->isFinished(), 10000);
        QCOMPARE(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 502);
        // The same request that got 429 above now succeeds, which shows that a failed discovery
        // gives its place back too.
        QCOMPARE(discover(capped, alice.accessToken.toUtf8(), stream).status, 200);
    }

    // A stream that stalls keeps the discovery waiting only as long as its time limit.
    void givesUpAtTheTimeLimit()
    {
        ServerLauncher quick;
        QVERIFY2(quick.start({QStringLiteral("--discover-seconds"), QStringLiteral("0.5")}),
                 qPrintable(quick.output()));
        const DevTokens tokens = quick.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        QElapsedTimer timer;
        // Started after launch and sign-in, so that their time does not count.
        timer.start();
        const ServerReply reply = discover(quick, tokens.accessToken.toUtf8(),
                                           quick.url(QStringLiteral("/stream/mp3?stall_after=100")).toString());
        // 504 sets the server's own time limit apart from the 502 that stands for a fault of the
        // fetched site.
        QCOMPARE(reply.status, 504);
        QCOMPARE(reply.object().value(QStringLiteral("error")).toString(),
                 QStringLiteral("discovery took longer than 0.5 s"));
        // Leaves 2.5 seconds of slack over the limit of 0.5 for a slow machine, yet still fails if
        // the discovery waits for the stalled stream.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }

    // A server without the local option refuses loopback, however it is reached: named directly, or by a
    // redirect from a page it may fetch. Its one exception (127.0.0.2, where it listens) stands in for an allowed
    // public site, so that nothing here leaves loopback.
    void refusesLocalAddressesWithoutTheOption()
    {
        ServerLauncher strict;
        strict.setAllowLocalFetch(false);
        QVERIFY2(strict.start({QStringLiteral("--bind"), QStringLiteral("127.0.0.2"),
                               QStringLiteral("--allow-fetch-address"), QStringLiteral("127.0.0.2")}),
                 qPrintable(strict.output()));
        const DevTokens tokens = strict.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        const QByteArray token = tokens.accessToken.toUtf8();
        const QString port = QString::number(strict.baseUrl().port());

        // The counterpart to the refusals below: page and stream both lie on the excepted address
        // and are found, so a 403 later on does not come from a server that refuses everything.
        const ServerReply allowed =
            discover(strict, token, strict.url(QStringLiteral("/discover-test/listen.m3u")).toString());
        QVERIFY2(allowed.status == 200, allowed.body.constData());
        QCOMPARE(streamsOf(allowed, strict.baseUrl().toString()),
                 QStringList{QStringLiteral("/stream/aac aac AAC 96")});

        const QString loopback = QStringLiteral("http://127.0.0.1:%1/discover-test/listen.m3u").arg(port);
        const struct {
            QString url;
            QString error;
        } refused[] = {
            {loopback, QStringLiteral("refusing to fetch from 127.0.0.1: 127.0.0.1 is a loopback address")},
            {QStringLiteral("http://localhost:%1/discover-test/listen.m3u").arg(port),
             QStringLiteral("refusing to fetch from localhost:")},
            {QStringLiteral("http://[::ffff:7f00:1]:%1/").arg(port),
             QStringLiteral("refusing to fetch from ::ffff:7f00:1: ::ffff:127.0.0.1 is a loopback address")},
            {QStringLiteral("http://2130706433:%1/").arg(port),
             QStringLiteral("refusing to fetch from 2130706433: 127.0.0.1 is a loopback address")},
            // Allowed page, refused target: the redirect is judged like the first address.
            {strict
                 .url(QStringLiteral("/discover-test/redirect?to=") +
                      QString::fromLatin1(QUrl::toPercentEncoding(loopback)))
                 .toString(),
             QStringLiteral("refusing to fetch from 127.0.0.1: 127.0.0.1 is a loopback address")},
        };
        for (const auto &entry : refused) {
            const ServerReply reply = discover(strict, token, entry.url);
            // 403 means that the server declined to connect. An attempt that merely found nobody
            // listening would give 502, as in the "nothing listening" row.
            QCOMPARE(reply.status, 403);
            const QString error = reply.object().value(QStringLiteral("error")).toString();
            QVERIFY2(error.startsWith(entry.error), qPrintable(entry.url + QStringLiteral(": ") + error));
        }

        // The station readers of the mirror and the relay follow the same rule.
        const ServerLauncher::Headers headers{{"Authorization", "Bearer " + token},
                                              {"Content-Type", "application/json"}};
        const QString loopbackStream = QStringLiteral("http://127.0.0.1:%1/stream/mp3").arg(port);
        const ServerReply mirror =
            strict.request("POST", QStringLiteral("/api/radio/hls/start"), discoverBody(loopbackStream), headers);
        QCOMPARE(mirror.status, 403);
        const auto relayPath = [](const QString &station) -> QString {
            return QStringLiteral("/api/radio/relay?url=") + QString::fromLatin1(QUrl::toPercentEncoding(station));
        };
        QCOMPARE(strict.request("GET", relayPath(loopbackStream), {}, headers).status, 403);
        // The target gets encoded twice, here for "to" and again in relayPath(), so a "/" travels
        // as "%252F". The relay undoes one layer and the redirect page the other.
        const QString redirected = strict
                                       .url(QStringLiteral("/discover-test/redirect?to=") +
                                            QString::fromLatin1(QUrl::toPercentEncoding(loopbackStream)))
                                       .toString();
        const ServerReply relay = strict.request("GET", relayPath(redirected), {}, headers);
        // A refusal after a redirect reaches the relay's caller as 502, where discovery answers
        // 403. An unreachable target could give 502 as well, so the message is checked to make
        // sure that it was a refusal.
        QCOMPARE(relay.status, 502);
        QVERIFY2(relay.object().value(QStringLiteral("error")).toString().startsWith(QStringLiteral("refusing")),
                 relay.body.constData());
    }
};

// Creates a QCoreApplication, so the test needs no display but still has the event loop that the
// network classes depend on. The moc include below is required because a class with Q_OBJECT is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServerDiscovery)
#include "tst_serverdiscovery.moc"
