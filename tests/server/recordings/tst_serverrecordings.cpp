// End-to-end tests of "/api/recordings..." on mirelune-server: uploads with their limits and their idempotent
// repeat, the library and folders, search and bulk changes, audio by signed address (expiry, ranges), cuts and
// waveforms, that nothing of one user reaches another, and that an interrupted upload or a crash leaves nothing
// half-written behind.
#include "support/serverlauncher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Passed to the server as its upload limit in initTestCase and again at the restart in the last
// test. The generated MP3 must stay below it: 5 s at 64 kbit/s is about 40,000 bytes.
constexpr qint64 kUploadLimit = 300000;
// The same value goes into the bodies built by form() and into the Content-Type header, because
// the server can only split the parts if both agree. It must not occur inside a payload.
const QByteArray kBoundary = "mireluneTestBoundary7f3a";

// Builds a complete, acceptable metadata record, so that a test names only the fields it cares
// about. The start carries no zone, and the upload test relies on this exact time when it checks
// the computed end.
QByteArray metadataFor(const QString &id, const QJsonObject &extra = {})
{
    QJsonObject m{{u"id"_s, id},
                  {u"stationName"_s, QString()},
                  {u"stationuuid"_s, QString()},
                  {u"trackTitle"_s, u"Morning take"_s},
                  {u"description"_s, QString()},
                  {u"tags"_s, QJsonArray()},
                  {u"codec"_s, QString()},
                  {u"bitrate"_s, 0},
                  {u"startedAt"_s, u"2026-03-01T08:00:00.000"_s},
                  {u"fileSize"_s, 0},
                  {u"source"_s, u"upload"_s},
                  {u"originalFilename"_s, u"take.mp3"_s}};
    // insert() replaces the value of a key that is already there, so an entry in extra overrides
    // the default; this is how the table of bad uploads spoils one field at a time.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        m.insert(it.key(), it.value());
    return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

// A multipart form as the program sends it; either part may be left out.
QByteArray form(const std::optional<QByteArray> &metadata, const std::optional<QByteArray> &audio)
{
    // Each part ends with a line break before the next delimiter, and the last delimiter carries
    // two extra dashes. A part left out leaves no trace, so the form stays well formed and the
    // server's refusal concerns the absent part alone.
    QByteArray body;
    if (metadata)
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" + *metadata + "\r\n";
    if (audio)
        body += "--" + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"take.mp3\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                *audio + "\r\n";
    return body + "--" + kBoundary + "--\r\n";
}

// Generates a 5 s sine tone with ffmpeg and returns the file's bytes. The container follows from
// the extension in name, the codec from encode. The length matters elsewhere: the expected end
// time and the 500 waveform peaks both come from these 5 s.
QByteArray makeAudio(const QString &dir, const QString &name, const QStringList &encode)
{
    const QString path = dir + u'/' + name;
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, QStringList{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                          u"sine=frequency=330:duration=5:sample_rate=44100"_s} +
                                  encode + QStringList{path});
    // Covers a missing ffmpeg, one that hangs for over a minute and one that fails. All give an
    // empty array, which initTestCase turns into a failure before any test runs.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The caller of the API chooses a recording's id, so each test makes its own. Without braces the
// id can go into a path unescaped.
QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// The tests share one server, two users and whatever recordings earlier tests left behind. Qt Test
// runs the slots in the order of their declaration, so checks look for their own ids or compare
// counts before and after. Where a test expects an exact number of files or an empty list, earlier
// tests must have tidied up after themselves.
class TestServerRecordings : public QObject {
    Q_OBJECT

    ServerLauncher m_server;
    // Holds the generated audio files; the directory is removed together with this object. The
    // server's own data lies elsewhere, under dataDir().
    QTemporaryDir m_work;
    // Access tokens as bytes, set by initTestCase. They travel in the Authorization header or, for
    // audio, as the session query value.
    QByteArray m_alice;
    QByteArray m_bob;
    QByteArray m_mp3;
    QByteArray m_ogg;

    // The content type defaults to JSON for the ordinary calls; put() overrides it, since a
    // multipart body cannot be read without its boundary.
    ServerLauncher::Headers as(const QByteArray &token, const QByteArray &contentType = "application/json") const
    {
        return {{"Authorization", "Bearer " + token}, {"Content-Type", contentType}};
    }

    ServerReply call(const QByteArray &method, const QString &path, const QByteArray &token,
                     const QByteArray &payload = {})
    {
        return m_server.request(method, path, payload, as(token));
    }

    // Sends one upload. An empty idempotencyKey means that the id itself serves as the key, which
    // is what the server expects; only the row with a foreign key passes something else.
    ServerReply put(const QString &id, const QByteArray &token, const QByteArray &body,
                    const QByteArray &idempotencyKey = {})
    {
        ServerLauncher::Headers headers = as(token, "multipart/form-data; boundary=" + kBoundary);
        headers.append({"Idempotency-Key", idempotencyKey.isEmpty() ? id.toUtf8() : idempotencyKey});
        return m_server.request("PUT", u"/api/recordings/"_s + id, body, headers);
    }

    // Uploads under a new id and returns the answer's object. A refusal is only logged and its
    // body returned, so the caller has to look at what came back, for instance that the id is not
    // empty.
    QJsonObject upload(const QByteArray &token, const QByteArray &audio, const QJsonObject &extra = {})
    {
        const QString id = freshId();
        const ServerReply reply = put(id, token, form(metadataFor(id, extra), audio));
        if (reply.status != 201)
            qWarning("upload answered %d: %s", reply.status, reply.body.constData());
        return reply.object();
    }

    // Asks the server anew on each call and keeps duplicates, so count(id) can show that a
    // repeated upload did not create a second record.
    QStringList idsOf(const QByteArray &token)
    {
        QStringList ids;
        for (const QJsonValue &r : call("GET", u"/api/recordings"_s, token).array())
            ids << r.toObject().value(u"id"_s).toString();
        return ids;
    }

    // Looks straight into the server's data directory, past the API, to find leftovers that no
    // answer would reveal. A directory that does not exist gives an empty list, just like an empty
    // one.
    QStringList filesIn(const QString &sub) const
    {
        return QDir(m_server.dataDir() + u"/recordings/"_s + sub).entryList(QDir::Files);
    }

    // An upload that stays open: the head, the metadata and the first bytes of the audio, the rest never sent.
    std::unique_ptr<QTcpSocket> holdUpload(const QString &id, const QByteArray &token)
    {
        // The Content-Length below announces this whole body while only half is written, so the
        // server goes on waiting. The audio is far larger than the metadata, so the cut falls
        // inside the audio part. The caller owns the socket: aborting or destroying it breaks the
        // upload off. Null means no connection.
        const QByteArray body = form(metadataFor(id), m_mp3);
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(m_server.baseUrl().host(), static_cast<quint16>(m_server.baseUrl().port()));
        if (!socket->waitForConnected(5000))
            return nullptr;
        // The request is written by hand because m_server.request() hands back a finished reply,
        // which an upload that stops halfway does not get.
        socket->write("PUT /api/recordings/" + id.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                      token + "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary + "\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body.left(body.size() / 2));
        // Qt only buffers the write, and no event loop runs at this point, so the bytes have to be
        // pushed out here.
        socket->waitForBytesWritten(5000);
        return socket;
    }

private Q_SLOTS:
    // Runs before the other slots; if a check fails here, Qt Test skips them all. The audio comes
    // first because without it, or with an MP3 above the limit, the remaining tests would fail for
    // misleading reasons.
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        m_mp3 = makeAudio(m_work.path(), u"tone.mp3"_s, {u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"64k"_s});
        m_ogg = makeAudio(m_work.path(), u"tone.ogg"_s, {u"-c:a"_s, u"libvorbis"_s});
        QVERIFY(!m_mp3.isEmpty());
        QVERIFY(!m_ogg.isEmpty());
        QVERIFY(m_mp3.size() < kUploadLimit);
        // One upload at a time per user is what tooManyUploadsAtOnceAnswer429 depends on; with a
        // higher number its second upload would be accepted.
        QVERIFY2(m_server.start(
                     {u"--upload-max-bytes"_s, QString::number(kUploadLimit), u"--max-uploads-per-user"_s, u"1"_s}),
                 qPrintable(m_server.output()));
        const DevTokens alice = m_server.signIn(u"alice"_s);
        const DevTokens bob = m_server.signIn(u"bob"_s);
        QVERIFY2(alice.isValid(), qPrintable(alice.error));
        QVERIFY2(bob.isValid(), qPrintable(bob.error));
        m_alice = alice.accessToken.toUtf8();
        m_bob = bob.accessToken.toUtf8();
    }

    // Follows one recording through its life: stored with 201, repeated with 200, deleted with
    // 204, and deleted again with 404.
    void uploadsStoresMeasuresAndRepeatsIdempotently()
    {
        const QString id = freshId();
        const QByteArray body = form(metadataFor(id, {{u"tags"_s, QJsonArray{u"news"_s}}}), m_mp3);
        const ServerReply first = put(id, m_alice, body);
        QCOMPARE(first.status, 201);
        const QJsonObject stored = first.object();
        QCOMPARE(stored.value(u"id"_s).toString(), id);
        QCOMPARE(stored.value(u"codec"_s).toString(), u"MP3"_s);
        QCOMPARE(stored.value(u"bitrate"_s).toInt(), 64);
        QCOMPARE(stored.value(u"fileSize"_s).toInteger(), m_mp3.size());
        QCOMPARE(stored.value(u"source"_s).toString(), u"upload"_s);
        QCOMPARE(stored.value(u"tags"_s).toArray(), QJsonArray{u"news"_s});
        // The end is the start plus the audio's length, in the start's own form (no zone).
        QCOMPARE(stored.value(u"startedAt"_s).toString(), u"2026-03-01T08:00:00.000"_s);
        // Only the whole second is compared, since an encoded file is rarely exactly 5 s long:
        // 08:00:00.000 plus 5.04 s, for example, gives 08:00:05.040 and passes.
        QVERIFY2(stored.value(u"endedAt"_s).toString().startsWith(u"2026-03-01T08:00:05."_s),
                 qPrintable(stored.value(u"endedAt"_s).toString()));
        QVERIFY(!stored.contains(u"filePath"_s));
        // Counted after the first upload, so files of other recordings do not matter: the repeat
        // must leave the number as it is, and the deletion must lower it by one.
        const int files = filesIn(u"files"_s).size();

        // The same upload again (its answer was lost): the stored record, nothing stored twice.
        const ServerReply again = put(id, m_alice, body);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.object(), stored);
        QCOMPARE(idsOf(m_alice).count(id), 1);
        QCOMPARE(filesIn(u"files"_s).size(), files);
        // Server-made names only: nothing of the client's file name reaches the disk.
        for (const QString &name : filesIn(u"files"_s))
            QVERIFY2(!name.contains(u"take"_s) && !name.contains(id), qPrintable(name));

        QCOMPARE(call("DELETE", u"/api/recordings/"_s + id, m_alice).status, 204);
        QVERIFY(!idsOf(m_alice).contains(id));
        QCOMPARE(filesIn(u"files"_s).size(), files - 1);
        QCOMPARE(call("DELETE", u"/api/recordings/"_s + id, m_alice).status, 404);
    }

    // Each row is a body, an idempotency key and the expected status. An empty key makes put() use
    // the id. All rows can share one id because none of the uploads may be stored; it must equal
    // the id in refusesBadUploads, or every row would be refused for the mismatch.
    void refusesBadUploads_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("status");
        const QString id = u"0a7c2f6e-bad0-4000-8000-000000000001"_s;
        const QByteArray meta = metadataFor(id);
        // The audio alone is 304,096 bytes, so it exceeds the limit however the server counts the
        // bytes around it.
        QByteArray big(kUploadLimit + 4096, 'x');
        QTest::newRow("larger than the limit") << form(meta, big) << QByteArray() << 413;
        // form() names the file take.mp3 in every case, so a 415 shows that the content decides
        // and not the name.
        QTest::newRow("text named .mp3") << form(meta, QByteArray("this is no audio at all\n").repeated(50))
                                         << QByteArray() << 415;
        // A media tool that follows playlists would open the local file named in here. The row
        // expects the upload to be turned down as not being audio.
        QTest::newRow("playlist pointing elsewhere")
            << form(meta, "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n") << QByteArray() << 415;
        QTest::newRow("no metadata") << form(std::nullopt, m_mp3) << QByteArray() << 400;
        QTest::newRow("no audio") << form(meta, std::nullopt) << QByteArray() << 400;
        QTest::newRow("metadata not JSON") << form("{nope", m_mp3) << QByteArray() << 400;
        QTest::newRow("start not a date")
            << form(metadataFor(id, {{u"startedAt"_s, u"yesterday"_s}}), m_mp3) << QByteArray() << 400;
        // The id stands both in the path and in the metadata; here they differ.
        QTest::newRow("metadata of another id") << form(metadataFor(u"other"_s), m_mp3) << QByteArray() << 400;
        QTest::newRow("tags not texts") << form(metadataFor(id, {{u"tags"_s, QJsonArray{1, 2}}}), m_mp3) << QByteArray()
                                        << 400;
        QTest::newRow("idempotency key of another id") << form(meta, m_mp3) << QByteArray("elsewhere") << 400;
    }

    void refusesBadUploads()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, key);
        QFETCH(int, status);
        const QString id = u"0a7c2f6e-bad0-4000-8000-000000000001"_s;
        const ServerReply reply = put(id, m_alice, body, key);
        QCOMPARE(reply.status, status);
        QVERIFY2(!reply.error().isEmpty(), reply.body.constData());
        QVERIFY(!idsOf(m_alice).contains(id));
        // The temporary file may disappear slightly after the answer arrives, so this polls
        // instead of checking once.
        QTRY_VERIFY(filesIn(u"tmp"_s).isEmpty());
    }

    // A body announced larger than the limit is refused before it is read.
    void refusesAnAnnouncedTooLargeBodyAtOnce()
    {
        // Only the head is sent, announcing 40 GB, and no byte of the body follows. A server that
        // waited for the body would stay silent, and the test would fail by timeout.
        QTcpSocket socket;
        socket.connectToHost(m_server.baseUrl().host(), static_cast<quint16>(m_server.baseUrl().port()));
        QVERIFY(socket.waitForConnected(5000));
        const QString id = freshId();
        socket.write("PUT /api/recordings/" + id.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                     m_alice + "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                     "\r\nContent-Length: 40000000000\r\n\r\n");
        // The condition below has a side effect: each poll appends what has arrived since the last
        // one. It holds once the blank line after the headers is followed by the opening brace of
        // the JSON body, so the checks after it see the status line and the start of the body.
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("\r\n\r\n{"), 10000);
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
        QVERIFY(answer.contains("\"error\""));
        QVERIFY(!idsOf(m_alice).contains(id));
    }

    // The form itself is valid, so the 401 can only come from the token. The second request
    // carries no Authorization header at all.
    void refusesUploadsWithoutAValidCaller()
    {
        const QString id = freshId();
        const ServerReply reply = put(id, "not-a-token", form(metadataFor(id), m_mp3));
        QCOMPARE(reply.status, 401);
        QVERIFY(!idsOf(m_alice).contains(id));
        QCOMPARE(m_server.request("GET", u"/api/recordings"_s).status, 401);
    }

    void tooManyUploadsAtOnceAnswer429()
    {
        const QString held = freshId();
        auto socket = holdUpload(held, m_alice);
        QVERIFY(socket);
        // The server says when the audio began to arrive; only then is the slot surely taken.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.output().contains(u"recording upload "_s + held + u" receiving"_s), 10000);

        // This has to be a different id: a second upload under the held id would count as a new
        // attempt and replace the held one, as aNewerAttemptReplacesAnInterruptedOne shows.
        const QString second = freshId();
        const ServerReply refused = put(second, m_alice, form(metadataFor(second), m_mp3));
        QCOMPARE(refused.status, 429);
        QVERIFY(!refused.error().isEmpty());
        // The limit is per user.
        QVERIFY(!upload(m_bob, m_mp3).isEmpty());

        // The held upload breaks off: nothing of it is kept or listed, and the slot is free again.
        socket->abort();
        // The server notices the broken connection in its own time. Uploading again before this
        // line appears could still meet the occupied slot.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.output().contains(u"recording upload "_s + held + u" ended early"_s), 10000);
        QTRY_VERIFY(filesIn(u"tmp"_s).isEmpty());
        QVERIFY(!idsOf(m_alice).contains(held));
        // The id refused with 429 is used again, which shows that the refusal left nothing behind
        // that would block it.
        QCOMPARE(put(second, m_alice, form(metadataFor(second), m_mp3)).status, 201);
    }

    void aNewerAttemptReplacesAnInterruptedOne()
    {
        // The program was killed while sending; the server has not noticed yet when the program tries again.
        const QString id = freshId();
        // The held upload occupies the user's only slot. The retry must still get 201 and not 429,
        // because it carries the same id.
        auto socket = holdUpload(id, m_alice);
        QVERIFY(socket);
        QTRY_VERIFY_WITH_TIMEOUT(m_server.output().contains(u"recording upload "_s + id + u" receiving"_s), 10000);
        const ServerReply retry = put(id, m_alice, form(metadataFor(id), m_mp3));
        QCOMPARE(retry.status, 201);
        // The old connection closes only after the retry has been stored. Its late end must
        // neither remove the new record nor leave a temporary file.
        socket.reset();
        QCOMPARE(idsOf(m_alice).count(id), 1);
        QTRY_VERIFY(filesIn(u"tmp"_s).isEmpty());
    }

    // The suffix is appended to the path of a single recording; an empty one addresses the
    // recording itself. Together with the method and payload it makes one way of reaching into
    // another user's library.
    void anotherUsersRecordingIsInvisible_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("audio") << QByteArray("GET") << u"/audio"_s << QByteArray();
        QTest::newRow("signed address") << QByteArray("GET") << u"/signed-url"_s << QByteArray();
        QTest::newRow("waveform") << QByteArray("GET") << u"/waveform?buckets=10"_s << QByteArray();
        QTest::newRow("crop") << QByteArray("POST") << u"/crop"_s << QByteArray("{\"startSec\":0,\"endSec\":1}");
        QTest::newRow("metadata") << QByteArray("PATCH") << QString() << QByteArray("{\"trackTitle\":\"mine\"}");
        QTest::newRow("delete") << QByteArray("DELETE") << QString() << QByteArray();
    }

    void anotherUsersRecordingIsInvisible()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, payload);
        // The title contains the word that Bob searches for further down, so an empty result there
        // means that the search keeps users apart and not that the word is absent.
        const QJsonObject mine = upload(m_alice, m_mp3, {{u"trackTitle"_s, u"Alice's secret sunrise"_s}});
        const QString id = mine.value(u"id"_s).toString();
        QVERIFY(!id.isEmpty());
        const ServerReply reply = call(method, u"/api/recordings/"_s + id + suffix, m_bob, payload);
        QCOMPARE(reply.status, 404);
        // The answer must equal, byte for byte, the one for an id that does not exist. Any
        // difference would tell Bob that the recording is there.
        QCOMPARE(reply.body, call(method, u"/api/recordings/"_s + freshId() + suffix, m_bob, payload).body);
        QVERIFY(!idsOf(m_bob).contains(id));
        // Bob's bulk call and search cannot touch or find it either.
        const QByteArray bulk = "{\"ids\":[\"" + id.toUtf8() + "\"],\"delete\":true}";
        QCOMPARE(call("POST", u"/api/recordings/bulk"_s, m_bob, bulk).object().value(u"applied"_s).toInt(), 0);
        QVERIFY(call("GET", u"/api/recordings/search?q=sunrise"_s, m_bob).array().isEmpty());
        const ServerReply after = call("GET", u"/api/recordings"_s, m_alice);
        const QJsonArray list = after.array();
        // Compares the whole record with the one returned at upload, so a change made by Bob's
        // PATCH or crop would show up as well as a deletion.
        QVERIFY(std::any_of(list.begin(), list.end(), [&](const QJsonValue &r) { return r.toObject() == mine; }));
        QCOMPARE(call("DELETE", u"/api/recordings/"_s + id, m_alice).status, 204);
    }

    void signedAddressesServeRangesAndExpire()
    {
        const QString id = upload(m_alice, m_mp3).value(u"id"_s).toString();
        QVERIFY(!id.isEmpty());
        const QJsonObject signedUrl = call("GET", u"/api/recordings/"_s + id + u"/signed-url"_s, m_alice).object();
        QCOMPARE(signedUrl.value(u"contentType"_s).toString(), u"audio/mpeg"_s);
        // The default of true makes a missing field fail; with the usual default of false it would
        // pass unnoticed.
        QCOMPARE(signedUrl.value(u"stream"_s).toBool(true), false);
        const QUrl url(signedUrl.value(u"url"_s).toString());
        QCOMPARE(url.host(), m_server.baseUrl().host());
        // The query stays percent-encoded, so that the signature reaches the server exactly as it
        // was issued.
        const QString pathAndQuery = url.path() + u'?' + url.query(QUrl::FullyEncoded);

        // No credential but the signature.
        const ServerReply whole = m_server.request("GET", pathAndQuery);
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.body, m_mp3);
        // Both ends of a byte range are inclusive: 100 to 1099 is 1000 bytes, hence mid(100,
        // 1000).
        const ServerReply part = m_server.request("GET", pathAndQuery, {}, {{"Range", "bytes=100-1099"}});
        QCOMPARE(part.status, 206);
        QCOMPARE(part.body, m_mp3.mid(100, 1000));
        QCOMPARE(part.header("Content-Range"), "bytes 100-1099/" + QByteArray::number(m_mp3.size()));

        // A signature is bound to its recording and its expiry.
        const QString other = upload(m_alice, m_mp3).value(u"id"_s).toString();
        // Only the id is exchanged for that of another recording of the same user; the signature
        // stays, so it no longer fits the path.
        QString forged = pathAndQuery;
        forged.replace(id, other);
        QCOMPARE(m_server.request("GET", forged).status, 403);
        QString later = pathAndQuery;
        const QString exp = QUrlQuery(url).queryItemValue(u"exp"_s);
        // Moves the expiry one day ahead but keeps the signature, which must therefore cover the
        // expiry too.
        later.replace(u"exp="_s + exp, u"exp="_s + QString::number(exp.toLongLong() + 86400));
        QCOMPARE(m_server.request("GET", later).status, 403);

        // Two hours ahead the address must have expired. The offset is set back before the result
        // is checked, because a failing QCOMPARE leaves the method at once and the later tests
        // would run against the shifted clock.
        QVERIFY(m_server.setClockOffset(7200));
        const ServerReply expired = m_server.request("GET", pathAndQuery);
        QVERIFY(m_server.setClockOffset(0));
        QCOMPARE(expired.status, 403);
        QVERIFY(!expired.error().isEmpty());
        QCOMPARE(m_server.request("GET", pathAndQuery).status, 200);

        // The session query value works for the owner, with a download name.
        const ServerReply download = m_server.request(
            "GET", u"/api/recordings/"_s + id + u"/audio?download=1&session="_s + QString::fromUtf8(m_alice));
        QCOMPARE(download.status, 200);
        // The download name is made of the track title and the extension of the format; the
        // originalFilename sent with the upload, take.mp3, is not used.
        QCOMPARE(download.header("Content-Disposition"), "attachment; filename=\"Morning take.mp3\"");
    }

    // Counts the files under peaks exactly, so no earlier test may leave a stored waveform behind;
    // this one removes its own by deleting the recording at the end.
    void cropsWithoutReencodingAndRedrawsTheWaveform()
    {
        const QJsonObject original = upload(m_alice, m_ogg);
        const QString id = original.value(u"id"_s).toString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(original.value(u"codec"_s).toString(), u"VORBIS"_s);
        const QJsonObject wave = call("GET", u"/api/recordings/"_s + id + u"/waveform?buckets=50"_s, m_alice).object();
        const QJsonArray peaks = wave.value(u"peaks"_s).toArray();
        QCOMPARE(peaks.size(), 50);
        // An eighth of full scale is 0.125; the bounds of 0.11 and 0.14 leave room for what lossy
        // encoding does to the peaks.
        double loudest = 0;
        for (const QJsonValue &p : peaks) {
            QVERIFY(p.toDouble() >= 0 && p.toDouble() <= 1);
            loudest = std::max(loudest, p.toDouble());
        }
        // ffmpeg's sine source plays at an eighth of full scale.
        QVERIFY2(loudest > 0.11 && loudest < 0.14, qPrintable(QString::number(loudest)));
        // Kept after the first computation.
        QCOMPARE(filesIn(u"peaks"_s).size(), 1);
        // The number of buckets is an upper bound: 4000 are asked for, but a 5 s recording has
        // only 500 peaks to give.
        const QJsonArray full = call("GET", u"/api/recordings/"_s + id + u"/waveform?buckets=4000"_s, m_alice)
                                    .object()
                                    .value(u"peaks"_s)
                                    .toArray();
        QCOMPARE(full.size(), 500); // 5 s at 100 peaks a second

        // Fetched before the cut, to show afterwards that an address signed for the old file stops
        // working although the recording keeps its id.
        const QUrl before(
            call("GET", u"/api/recordings/"_s + id + u"/signed-url"_s, m_alice).object().value(u"url"_s).toString());
        const ServerReply cropped =
            call("POST", u"/api/recordings/"_s + id + u"/crop"_s, m_alice, "{\"startSec\":1.0,\"endSec\":3.0}");
        QCOMPARE(cropped.status, 200);
        const QJsonObject after = cropped.object();
        QCOMPARE(after.value(u"id"_s).toString(), id);
        QCOMPARE(after.value(u"codec"_s).toString(), u"VORBIS"_s);
        QVERIFY(after.value(u"fileSize"_s).toInteger() < original.value(u"fileSize"_s).toInteger());
        const QDateTime start = QDateTime::fromString(after.value(u"startedAt"_s).toString(), Qt::ISODateWithMs);
        const QDateTime end = QDateTime::fromString(after.value(u"endedAt"_s).toString(), Qt::ISODateWithMs);
        // From 1.0 s to 3.0 s is 2000 ms. The 150 ms of tolerance are needed because a cut without
        // re-encoding can only fall between the codec's packets.
        QVERIFY2(std::abs(start.msecsTo(end) - 2000) <= 150, qPrintable(QString::number(start.msecsTo(end))));
        const QJsonArray newPeaks =
            call("GET", u"/api/recordings/"_s + id + u"/waveform"_s, m_alice).object().value(u"peaks"_s).toArray();
        // Without a buckets value all peaks come back: 2 s at 100 a second are 200, and the margin
        // of 15 matches the 150 ms allowed above.
        QVERIFY2(std::abs(newPeaks.size() - 200) <= 15, qPrintable(QString::number(newPeaks.size())));
        // The old file and its waveform are gone, and so is the address of the old file.
        QCOMPARE(filesIn(u"peaks"_s).size(), 1);
        // The answer is 404 and not the 403 of a wrong signature.
        QCOMPARE(m_server.request("GET", before.path() + u'?' + before.query(QUrl::FullyEncoded)).status, 404);

        QCOMPARE(
            call("POST", u"/api/recordings/"_s + id + u"/crop"_s, m_alice, "{\"startSec\":1.5,\"endSec\":1.0}").status,
            400);
        // By now the recording is only about 2 s long, so the range from 30 to 40 lies wholly
        // behind its end.
        QCOMPARE(
            call("POST", u"/api/recordings/"_s + id + u"/crop"_s, m_alice, "{\"startSec\":30,\"endSec\":40}").status,
            400);
        QCOMPARE(call("GET", u"/api/recordings/"_s + id + u"/waveform?buckets=0"_s, m_alice).status, 400);
        QCOMPARE(call("DELETE", u"/api/recordings/"_s + id, m_alice).status, 204);
        QCOMPARE(filesIn(u"peaks"_s).size(), 0);
    }

    // Builds the chain Shows, Jazz, Late and takes it apart again from the inside. It ends by
    // expecting that Alice has no folders at all, so no earlier test may leave one.
    void foldersNestMoveAndDelete()
    {
        // A default QJsonValue is null, which is how a folder at the top level is asked for.
        auto create = [&](const QString &name, const QJsonValue &parent) {
            const QJsonObject body{{u"name"_s, name}, {u"parentId"_s, parent}};
            return call("POST", u"/api/recordings/folders"_s, m_alice, QJsonDocument(body).toJson()).object();
        };
        const QJsonObject shows = create(u"Shows"_s, QJsonValue());
        const QString showsId = shows.value(u"id"_s).toString();
        const QJsonObject jazz = create(u"Jazz"_s, showsId);
        const QString jazzId = jazz.value(u"id"_s).toString();
        QCOMPARE(jazz.value(u"parentId"_s).toString(), showsId);
        const QJsonObject late = create(u"Late"_s, jazzId);
        const QString lateId = late.value(u"id"_s).toString();
        QVERIFY(!lateId.isEmpty());

        // A folder cannot go inside itself.
        const QByteArray intoChild = "{\"parentId\":\"" + lateId.toUtf8() + "\"}";
        // Shows under Late would close a circle, since Late lies in Jazz and Jazz in Shows. The
        // folder named is not a direct child, so checking one level would not be enough.
        QCOMPARE(call("PATCH", u"/api/recordings/folders/"_s + showsId, m_alice, intoChild).status, 409);
        const ServerReply renamed =
            call("PATCH", u"/api/recordings/folders/"_s + jazzId, m_alice, "{\"name\":\"  Jazz nights \"}");
        QCOMPARE(renamed.object().value(u"name"_s).toString(), u"Jazz nights"_s);
        // Names are trimmed, as the renaming above shows, so a name of blanks alone counts as
        // empty.
        QCOMPARE(call("POST", u"/api/recordings/folders"_s, m_alice, "{\"name\":\"   \",\"parentId\":null}").status,
                 400);
        // Bob sees none of them and cannot put anything into them.
        QVERIFY(call("GET", u"/api/recordings/folders"_s, m_bob).array().isEmpty());
        QCOMPARE(call("PATCH", u"/api/recordings/folders/"_s + jazzId, m_bob, "{\"name\":\"x\"}").status, 404);
        const QByteArray intoAlices = "{\"name\":\"x\",\"parentId\":\"" + jazzId.toUtf8() + "\"}";
        QCOMPARE(call("POST", u"/api/recordings/folders"_s, m_bob, intoAlices).status, 404);

        // Recordings in the folders, moved by bulk and by metadata.
        const QString a = upload(m_alice, m_mp3).value(u"id"_s).toString();
        const QString b = upload(m_alice, m_mp3).value(u"id"_s).toString();
        // Three ids go in and two are applied: an unknown id is passed over without failing the
        // rest. The tag with blanks around it is stored trimmed, as the check after the lift
        // shows.
        const QByteArray bulk = "{\"ids\":[\"" + a.toUtf8() + "\",\"" + b.toUtf8() +
                                "\",\"nonexistent\"],\"set\":{\"folderId\":\"" + lateId.toUtf8() +
                                "\",\"addTags\":[\"jazz\",\" live \"]}}";
        QCOMPARE(call("POST", u"/api/recordings/bulk"_s, m_alice, bulk).object().value(u"applied"_s).toInt(), 2);
        // A PATCH replaces the whole list of tags, whereas addTags in the bulk call adds to it:
        // the jazz and live tags that b just received give way to kept.
        const QByteArray toJazz = "{\"folderId\":\"" + jazzId.toUtf8() + "\",\"tags\":[\"kept\"]}";
        const QJsonObject moved = call("PATCH", u"/api/recordings/"_s + b, m_alice, toJazz).object();
        QCOMPARE(moved.value(u"folderId"_s).toString(), jazzId);
        QCOMPARE(moved.value(u"tags"_s).toArray(), QJsonArray{u"kept"_s});

        // Lift: the folder goes, what it held moves up one level.
        const ServerReply lifted = call("DELETE", u"/api/recordings/folders/"_s + lateId + u"?mode=lift"_s, m_alice);
        // The default of -1 tells a missing count from a real 0.
        QCOMPARE(lifted.object().value(u"deletedRecordings"_s).toInt(-1), 0);
        for (const QJsonValue &r : call("GET", u"/api/recordings"_s, m_alice).array())
            if (r.toObject().value(u"id"_s).toString() == a) {
                QCOMPARE(r.toObject().value(u"folderId"_s).toString(), jazzId);
                QCOMPARE(r.toObject().value(u"tags"_s).toArray(), (QJsonArray{u"jazz"_s, u"live"_s}));
            }
        // Delete: the folder, its subfolders and every recording in them.
        QCOMPARE(call("DELETE", u"/api/recordings/folders/"_s + showsId, m_alice).status, 400);
        const ServerReply deleted =
            call("DELETE", u"/api/recordings/folders/"_s + showsId + u"?mode=delete"_s, m_alice);
        // Both recordings lie in Jazz by now, a through the lift and b through its PATCH, and so
        // one level below the folder deleted here.
        QCOMPARE(deleted.object().value(u"deletedRecordings"_s).toInt(), 2);
        QVERIFY(!idsOf(m_alice).contains(a));
        QVERIFY(!idsOf(m_alice).contains(b));
        QVERIFY(call("GET", u"/api/recordings/folders"_s, m_alice).array().isEmpty());
    }

    void searchFindsTextsWithoutRegardToCase_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("matchedIn");
        QTest::newRow("title, other case") << u"LIGHTHOUSE"_s << true << u"trackTitle"_s;
        QTest::newRow("artist") << u"quartet"_s << true << u"artist"_s;
        QTest::newRow("tag") << u"harbour"_s << true << u"tags"_s;
        // The percent sign and the underscore are wildcards in SQL's LIKE. Taken as such, a%b
        // would match the tag harbour and Light_ouse the title; both must find nothing.
        QTest::newRow("wildcard is literal") << u"a%b"_s << false << QString();
        QTest::newRow("underscore is literal") << u"Light_ouse"_s << false << QString();
        QTest::newRow("absent") << u"zeppelin"_s << false << QString();
    }

    void searchFindsTextsWithoutRegardToCase()
    {
        QFETCH(QString, query);
        QFETCH(bool, found);
        QFETCH(QString, matchedIn);
        // Uploaded for the first row and kept for the others, as the method runs once per row. The
        // lambda below can use it without a capture because it is static.
        static QString id;
        if (id.isEmpty())
            id = upload(m_alice, m_mp3,
                        {{u"trackTitle"_s, u"The Lighthouse Hour"_s},
                         {u"artist"_s, u"North Quartet"_s},
                         {u"tags"_s, QJsonArray{u"harbour"_s}}})
                     .value(u"id"_s)
                     .toString();
        QVERIFY(!id.isEmpty());
        const ServerReply reply =
            call("GET", u"/api/recordings/search?q="_s + QString::fromLatin1(QUrl::toPercentEncoding(query)), m_alice);
        QCOMPARE(reply.status, 200);
        const QJsonArray hits = reply.array();
        const auto hit = std::find_if(hits.begin(), hits.end(),
                                      [](const QJsonValue &h) { return h.toObject().value(u"id"_s).toString() == id; });
        QCOMPARE(hit != hits.end(), found);
        if (found) {
            QCOMPARE(hit->toObject().value(u"matchedIn"_s).toString(), matchedIn);
            QVERIFY(hit->toObject().value(u"snippet"_s).toString().contains(query, Qt::CaseInsensitive));
        }
    }

    void searchNeedsTwoCharacters()
    {
        // The decoded query is an a between two blanks: three characters as sent, but only one
        // once trimmed.
        QCOMPARE(call("GET", u"/api/recordings/search?q=%20a%20"_s, m_alice).status, 400);
    }

    void largeBodiesElsewhereAreStillRefused()
    {
        // The body is well-formed JSON of about 2 MiB, so the refusal can only concern its size.
        const QByteArray big = "{\"name\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}";
        QCOMPARE(call("POST", u"/api/recordings/folders"_s, m_alice, big).status, 413);
    }

    // Stands last because it restarts the server without the limit of one upload per user, which
    // earlier tests rely on.
    void aCrashLeavesNothingHalfWritten()
    {
        const QString kept = upload(m_alice, m_mp3).value(u"id"_s).toString();
        QVERIFY(!kept.isEmpty());
        // The leftovers are planted while the server is down, so only its next start can clear
        // them away.
        QCOMPARE(m_server.stop(), 0);
        // What a crash in the middle of an upload or between the rename and the insert leaves behind.
        const QString root = m_server.dataDir() + u"/recordings/"_s;
        for (const QString &path : QStringList{root + u"tmp/half.upload"_s, root + u"files/orphanKey.mp3"_s}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(m_mp3.left(1000));
        }
        QVERIFY2(m_server.start({u"--upload-max-bytes"_s, QString::number(kUploadLimit)}),
                 qPrintable(m_server.output()));
        // Checked once and not polled: the clean-up has to be finished by the time start()
        // returns.
        QVERIFY(filesIn(u"tmp"_s).isEmpty());
        QVERIFY(!filesIn(u"files"_s).contains(u"orphanKey.mp3"_s));
        QVERIFY(idsOf(m_alice).contains(kept));
        // The clean-up may remove only files without a record: the recording stored before the
        // restart still plays, byte for byte, and the token issued before it is still accepted.
        QCOMPARE(
            m_server.request("GET", u"/api/recordings/"_s + kept + u"/audio?session="_s + QString::fromUtf8(m_alice))
                .body,
            m_mp3);
    }
};

// Runs the tests with a QCoreApplication: sockets and processes get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TestServerRecordings)
#include "tst_serverrecordings.moc"
