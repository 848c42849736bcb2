// The recordings client against the scripted peer: every call's exact request (method, path, query in order,
// body members in order, the multipart form of an upload), its failures by status and by reply shape.
#include "net/httpclientplain.h"
#include "services/recordingdownload.h"
#include "services/recordingsapi.h"
#include "services/uploadfailed.h"
#include "support/awaittask.h"
#include "support/scriptedhttppeer.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

using namespace mirelune;
using namespace Qt::Literals::StringLiterals;

namespace {

// Single quotes for double quotes, so JSON reads without escapes.
QByteArray sq(const char *text)
{
    // Every single quote is replaced, so a text that needs an apostrophe of its own cannot go
    // through here.
    return QByteArray(text).replace('\'', '"');
}

// Its id is "r1" while the calls ask for "a/b" or "up-1", so a test that reads "r1" back proves
// that the result was taken from the reply and not from the argument.
const QByteArray kRecording = sq("{'id':'r1','startedAt':'2025-03-01T10:00:00.000Z','trackTitle':'T'}");

// Gives an empty text when the call throws nothing, so comparing with a real message also fails if
// the call succeeds. Only AppError is caught; other exceptions pass through. The call has to await
// its task itself, or the failure would not surface in here.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

// The headers are the raw block without the blank line that ends it; the body is the exact bytes
// up to the line break before the next delimiter.
struct FormPart {
    QByteArray headers;
    QByteArray body;
};

// The parts of a multipart/form-data body, split on the boundary named in the content type.
QList<FormPart> formParts(const RecordedRequest &request)
{
    // A missing content type becomes an empty text, which has no boundary and so gives an empty
    // list; the caller's size check then fails.
    const QByteArray type = request.header("content-type").value_or(QByteArray());
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0)
        return {};
    // Skips the nine characters of "boundary=" and takes everything after them, so the boundary
    // has to be the last parameter of the header.
    QByteArray boundary = type.mid(at + 9);
    // The boundary may be quoted in the header, but the quotes are not part of the delimiter in
    // the body.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    QList<FormPart> parts;
    qsizetype pos = request.body.indexOf(delimiter);
    // With boundary B, the body "--B\r\nH\r\n\r\nX\r\n--B--" starts at 0, moves to 3 past the
    // delimiter and to 5 past the line break, finds the next delimiter's line break at 11 and
    // yields headers "H" and body "X". At 13 the second delimiter is followed by "--", which ends
    // the loop.
    while (pos >= 0) {
        pos += delimiter.size();
        if (request.body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        // The line break before a delimiter belongs to the delimiter. Searching for both together
        // keeps it out of the part's body, which is compared byte for byte.
        const qsizetype next = request.body.indexOf(QByteArray("\r\n" + delimiter), pos);
        // A part with no delimiter after it is cut short and is left out of the result.
        if (next < 0)
            break;
        const QByteArray whole = request.body.mid(pos, next - pos);
        // Only the first blank line separates headers from body, so the same four bytes may occur
        // inside the audio.
        const qsizetype split = whole.indexOf("\r\n\r\n");
        parts.append({whole.left(split), whole.mid(split + 4)});
        // Steps over the line break only, so that the next round starts on the delimiter itself.
        pos = next + 2;
    }
    return parts;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a matching _data slot exists. The
// helpers api(), peer() and run() stay outside the slots section so that they are not run as
// tests.
class TestRecordingsApi : public QObject {
    Q_OBJECT

    // Fresh for every test: routes cannot be taken back.
    std::unique_ptr<ScriptedHttpPeer> m_peerHolder;
    // Valid only once init() has run. The next test or row replaces the peer, so the reference
    // must not be kept across them.
    ScriptedHttpPeer &peer() const { return *m_peerHolder; }

    // The default token holds a plus sign, which shows that the header carries it unescaped.
    // Passing std::nullopt gives a client without a token. A client made inside an awaitTask()
    // expression lives until that expression ends, which covers the whole wait.
    RecordingsApi api(std::optional<QString> token = u"t+k"_s) const
    {
        return RecordingsApi(peer().baseUrl(), std::make_shared<PlainHttpClient>(), std::move(token));
    }

private Q_SLOTS:
    // Runs before every test and every data row, so the request counts start from zero each time.
    void init()
    {
        m_peerHolder = std::make_unique<ScriptedHttpPeer>();
        // A request that no route matches is answered with 404, so a wrong method or path shows up
        // as a failed call. Tests that do not care about the path replace this fallback.
        peer().setFallback(ScriptedReply::json(404, "{}"));
    }

    // Every JSON call in its exact form.
    void requests_data()
    {
        // The row name picks the client call in requests(). Path and query are in their encoded
        // form, and an empty body means that none is expected.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("list") << QByteArray("GET") << u"/api/recordings"_s << QByteArray() << '[' + kRecording + ']'
                              << QByteArray();
        // The text is "a&b c": the ampersand must become %26 or it would start a new parameter,
        // and the space becomes %20, not a plus.
        QTest::newRow("search") << QByteArray("GET") << u"/api/recordings/search"_s << QByteArray("q=a%26b%20c")
                                << QByteArray(sq("[{'id':'r1','snippet':'x','matchedIn':null}]")) << QByteArray();
        // The call also passes a tag, a folder and the move to the root, yet only the ids and the
        // delete flag may go out: deleting overrules the other changes.
        QTest::newRow("bulk delete") << QByteArray("POST") << u"/api/recordings/bulk"_s << QByteArray()
                                     << QByteArray(sq("{'applied':2}"))
                                     << QByteArray(sq("{'ids':['a','b'],'delete':true}"));
        QTest::newRow("bulk move and tag")
            << QByteArray("POST") << u"/api/recordings/bulk"_s << QByteArray() << QByteArray(sq("{'applied':2}"))
            << QByteArray(sq("{'ids':['a','b'],'set':{'folderId':'f','addTags':['x']}}"));
        // An empty tag list leaves "addTags" out altogether, and the move to the root is written
        // as an explicit null that replaces the folder "f".
        QTest::newRow("bulk to root") << QByteArray("POST") << u"/api/recordings/bulk"_s << QByteArray()
                                      << QByteArray(sq("{'applied':2}"))
                                      << QByteArray(sq("{'ids':['a','b'],'set':{'folderId':null}}"));
        // With nothing to change, "set" is still sent as an empty object. The reply has no
        // "applied", which has to read as 0.
        QTest::newRow("bulk nothing") << QByteArray("POST") << u"/api/recordings/bulk"_s << QByteArray()
                                      << QByteArray(sq("{}")) << QByteArray(sq("{'ids':['a','b'],'set':{}}"));
        // The id is "a/b"; its slash must be escaped, or the path would gain a segment and name
        // another resource.
        QTest::newRow("delete") << QByteArray("DELETE") << u"/api/recordings/a%2Fb"_s << QByteArray()
                                << QByteArray("{}") << QByteArray();
        // The test fills the fields in a different order, so the member order here is the client's
        // own.
        QTest::newRow("update") << QByteArray("PATCH") << u"/api/recordings/a%2Fb"_s << QByteArray() << kRecording
                                << QByteArray(sq("{'folderId':null,'trackTitle':'T','album':'B','tags':['x']}"));
        // The end is passed as 20 and written without a fraction, while 1.5 keeps its own.
        QTest::newRow("crop") << QByteArray("POST") << u"/api/recordings/a%2Fb/crop"_s << QByteArray() << kRecording
                              << QByteArray(sq("{'startSec':1.5,'endSec':20}"));
        // The call names no bucket count, so 4000 is the client's default.
        QTest::newRow("waveform") << QByteArray("GET") << u"/api/recordings/a%2Fb/waveform"_s
                                  << QByteArray("buckets=4000") << QByteArray(sq("{'peaks':[0,0.5,1]}"))
                                  << QByteArray();
        QTest::newRow("signed url") << QByteArray("GET") << u"/api/recordings/a%2Fb/signed-url"_s << QByteArray()
                                    << QByteArray(sq("{'url':'https://cdn.example/a'}")) << QByteArray();
        QTest::newRow("folders") << QByteArray("GET") << u"/api/recordings/folders"_s << QByteArray()
                                 << QByteArray(sq("[{'id':'f','name':'F','parentId':null}]")) << QByteArray();
        // The missing parent is sent as null, and a reply without "parentId" is accepted.
        QTest::newRow("create folder") << QByteArray("POST") << u"/api/recordings/folders"_s << QByteArray()
                                       << QByteArray(sq("{'id':'f','name':'F'}"))
                                       << QByteArray(sq("{'name':'F','parentId':null}"));
        // Only the name goes out. A null parent here would ask for a move to the root, as in the
        // "folder to root" row.
        QTest::newRow("rename folder") << QByteArray("PATCH") << u"/api/recordings/folders/f"_s << QByteArray()
                                       << QByteArray(sq("{'id':'f','name':'G'}")) << QByteArray(sq("{'name':'G'}"));
        QTest::newRow("move folder") << QByteArray("PATCH") << u"/api/recordings/folders/f"_s << QByteArray()
                                     << QByteArray(sq("{'id':'f','name':'G','parentId':'p'}"))
                                     << QByteArray(sq("{'parentId':'p'}"));
        // The call passes both the parent "p" and the move to the root; the root wins.
        QTest::newRow("folder to root") << QByteArray("PATCH") << u"/api/recordings/folders/f"_s << QByteArray()
                                        << QByteArray(sq("{'id':'f','name':'G'}"))
                                        << QByteArray(sq("{'parentId':null}"));
        // The flag of deleteFolder() picks the mode: false sends "lift", true sends "delete".
        QTest::newRow("delete folder lift")
            << QByteArray("DELETE") << u"/api/recordings/folders/f"_s << QByteArray("mode=lift")
            << QByteArray(sq("{'deletedRecordings':0}")) << QByteArray();
        QTest::newRow("delete folder contents")
            << QByteArray("DELETE") << u"/api/recordings/folders/f"_s << QByteArray("mode=delete")
            << QByteArray(sq("{'deletedRecordings':3}")) << QByteArray();
    }
    void requests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, body);
        // Only the exact method and path of the row get the good reply; anything else meets the
        // 404 fallback.
        peer().route(method, path, ScriptedReply::json(200, reply));
        const RecordingsApi client = api();
        // Every new row needs its own branch below, since a name without one ends in the last else
        // and calls deleteFolder().
        const QString test = QString::fromLatin1(QTest::currentDataTag());
        const QStringList ab{u"a"_s, u"b"_s};
        if (test == u"list") {
            QCOMPARE(awaitTask(client.list()).at(0).trackTitle, u"T"_s);
        } else if (test == u"search") {
            QCOMPARE(awaitTask(client.search(u"a&b c"_s)).at(0).snippet, u"x"_s);
        } else if (test == u"bulk delete") {
            // The arguments after the ids are the tags to add, the delete flag, the target folder
            // and the move to the root.
            QCOMPARE(awaitTask(client.bulk(ab, QStringList{u"x"_s}, true, u"f"_s, true)), 2);
        } else if (test == u"bulk move and tag") {
            QCOMPARE(awaitTask(client.bulk(ab, QStringList{u"x"_s}, false, u"f"_s)), 2);
        } else if (test == u"bulk to root") {
            QCOMPARE(awaitTask(client.bulk(ab, QStringList{}, false, u"f"_s, true)), 2);
        } else if (test == u"bulk nothing") {
            QCOMPARE(awaitTask(client.bulk(ab)), 0);
        } else if (test == u"delete") {
            awaitTask(client.deleteRecording(u"a/b"_s));
        } else if (test == u"update") {
            // A folder is set together with the move to the root on purpose: the expected body has
            // a null folder, so the flag must win over the id.
            RecordingMetadataUpdate u;
            u.folderId = u"ignored"_s;
            u.moveToRoot = true;
            u.tags = QStringList{u"x"_s};
            u.album = u"B"_s;
            u.trackTitle = u"T"_s;
            QCOMPARE(awaitTask(client.updateMetadata(u"a/b"_s, u)).id, u"r1"_s);
        } else if (test == u"crop") {
            QCOMPARE(awaitTask(client.crop(u"a/b"_s, 1.5, 20)).id, u"r1"_s);
        } else if (test == u"waveform") {
            QCOMPARE(awaitTask(client.waveform(u"a/b"_s)), (QList<double>{0, 0.5, 1}));
        } else if (test == u"signed url") {
            const SignedAudioUrl s = awaitTask(client.signedAudioUrl(u"a/b"_s));
            QCOMPARE(s.url, u"https://cdn.example/a"_s);
            // The reply holds nothing but the address, so the type and the stream flag checked
            // here are the client's defaults.
            QCOMPARE(s.contentType, u"audio/mpeg"_s);
            QCOMPARE(s.stream, false);
        } else if (test == u"folders") {
            QCOMPARE(awaitTask(client.listFolders()).at(0).parentId, std::nullopt);
        } else if (test == u"create folder") {
            QCOMPARE(awaitTask(client.createFolder(u"F"_s, std::nullopt)).name, u"F"_s);
        } else if (test == u"rename folder") {
            awaitTask(client.updateFolder(u"f"_s, u"G"_s));
        } else if (test == u"move folder") {
            QCOMPARE(awaitTask(client.updateFolder(u"f"_s, std::nullopt, u"p"_s)).parentId, u"p"_s);
        } else if (test == u"folder to root") {
            awaitTask(client.updateFolder(u"f"_s, std::nullopt, u"p"_s, true));
        } else if (test == u"delete folder lift") {
            QCOMPARE(awaitTask(client.deleteFolder(u"f"_s, false)), 0);
        } else {
            QCOMPARE(awaitTask(client.deleteFolder(u"f"_s, true)), 3);
        }
        // Exactly one request: the client neither retries nor fetches anything more after a
        // change.
        QCOMPARE(peer().requests().size(), 1);
        const RecordedRequest &r = peer().requests().at(0);
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.rawQuery, query);
        // Compared as bytes, so a changed member order or added white space fails as well.
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("authorization"), std::optional<QByteArray>("Bearer t+k"));
        QCOMPARE(r.header("accept"), std::optional<QByteArray>("application/json"));
        // Calls without a body are not held to any content type.
        if (!body.isEmpty())
            QCOMPARE(r.header("content-type"), std::optional<QByteArray>("application/json"));
    }

    // Status failures: the calls that report the body do so, the others give the code alone.
    void statusFailures_data()
    {
        // The first column is a key for run(), not the row name, so a new row has to use a key
        // known there.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        QTest::newRow("list") << u"list"_s << u"HTTP 500"_s;
        QTest::newRow("search") << u"search"_s << u"HTTP 500"_s;
        // Bulk and the three folder changes append the reply's body to the message; the remaining
        // rows give the code alone.
        QTest::newRow("bulk") << u"bulk"_s << u"HTTP 500: {\"error\":\"boom\"}"_s;
        QTest::newRow("delete") << u"delete"_s << u"HTTP 500"_s;
        QTest::newRow("update") << u"update"_s << u"HTTP 500"_s;
        QTest::newRow("crop") << u"crop"_s << u"HTTP 500"_s;
        QTest::newRow("waveform") << u"waveform"_s << u"HTTP 500"_s;
        QTest::newRow("signed url") << u"signed"_s << u"HTTP 500"_s;
        QTest::newRow("folders") << u"folders"_s << u"HTTP 500"_s;
        QTest::newRow("create folder") << u"create"_s << u"HTTP 500: {\"error\":\"boom\"}"_s;
        QTest::newRow("update folder") << u"updateFolder"_s << u"HTTP 500: {\"error\":\"boom\"}"_s;
        QTest::newRow("delete folder") << u"deleteFolder"_s << u"HTTP 500: {\"error\":\"boom\"}"_s;
    }
    void statusFailures()
    {
        QFETCH(QString, call);
        QFETCH(QString, message);
        // Replaces the 404 from init() for every path, so these rows test the failure only and not
        // the address.
        peer().setFallback(ScriptedReply::json(500, sq("{'error':'boom'}")));
        QCOMPARE(errorOf([&] { run(call); }), message);
    }

    // Replies of the wrong shape fail the call instead of yielding made-up records.
    void shapeFailures_data()
    {
        // All of these replies come with status 200, so only their content can make the call fail.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("list of non-objects") << u"list"_s << QByteArray("[1]");
        QTest::newRow("list is an object") << u"list"_s << QByteArray("{}");
        QTest::newRow("recording without start") << u"list"_s << QByteArray(sq("[{'id':'r'}]"));
        QTest::newRow("recording with bad start") << u"list"_s << QByteArray(sq("[{'id':'r','startedAt':'soon'}]"));
        // A single bad tag fails the whole list; the entry is not skipped.
        QTest::newRow("tag not a text") << u"list"_s
                                        << QByteArray(sq("[{'id':'r','startedAt':'2025-01-01T00:00:00Z','tags':[1]}]"));
        // The bitrate must be a whole number; 1.5 is refused, not cut to 1.
        QTest::newRow("fractional bitrate")
            << u"list"_s << QByteArray(sq("[{'id':'r','startedAt':'2025-01-01T00:00:00Z','bitrate':1.5}]"));
        QTest::newRow("hit without id") << u"search"_s << QByteArray(sq("[{'snippet':'x'}]"));
        // Null is accepted here, as the "search" row of requests_data() shows, but a number is
        // not.
        QTest::newRow("matchedIn a number") << u"search"_s << QByteArray(sq("[{'id':'r','matchedIn':3}]"));
        // A number written as text is not converted.
        QTest::newRow("applied a text") << u"bulk"_s << QByteArray(sq("{'applied':'2'}"));
        QTest::newRow("peaks not numbers") << u"waveform"_s << QByteArray(sq("{'peaks':['a']}"));
        // The address is the one member that has no default; the content type may be missing.
        QTest::newRow("signed url missing") << u"signed"_s << QByteArray(sq("{'contentType':'audio/ogg'}"));
        QTest::newRow("folder without id") << u"folders"_s << QByteArray(sq("[{'name':'F'}]"));
        QTest::newRow("folder reply a list") << u"create"_s << QByteArray("[]");
        QTest::newRow("deleted count not json") << u"deleteFolder"_s << QByteArray("ok");
    }
    void shapeFailures()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, reply);
        peer().setFallback(ScriptedReply::json(200, reply));
        // An exception of another type fails the test too, so parse errors have to reach the
        // caller as AppError.
        QVERIFY_THROWS_EXCEPTION(AppError, run(call));
    }

    // The counterpart to shapeFailures(): a member that is absent reads as zero or empty, while
    // one that is present with the wrong type fails the call.
    void missingCountsAndPeaksAreZeroAndEmpty()
    {
        peer().setFallback(ScriptedReply::json(200, "{}"));
        QCOMPARE(awaitTask(api().waveform(u"r"_s)), QList<double>());
        QCOMPARE(awaitTask(api().deleteFolder(u"f"_s, false)), 0);
        peer().setFallback(ScriptedReply::json(200, sq("{'url':'u','contentType':'audio/ogg','stream':true}")));
        // Values given by the reply take the place of the defaults "audio/mpeg" and false.
        const SignedAudioUrl s = awaitTask(api().signedAudioUrl(u"r"_s));
        QCOMPARE(s.contentType, u"audio/ogg"_s);
        QVERIFY(s.stream);
    }

    // Media addresses carry the token in the query (the engine fetches them without our headers).
    void mediaAddresses()
    {
        const RecordingsApi client = api();
        // The token is the first argument and the id the second; the client's own "t+k" is not
        // used. The plus must become %2B, because a bare plus in a query is commonly read as a
        // space.
        QCOMPARE(client.audioUrl(u"a b+c&d"_s, u"r/1"_s),
                 peer().baseUrl() + u"/api/recordings/r%2F1/audio?session=a%20b%2Bc%26d"_s);
        // This address carries no token, so whoever fetches it has to send authHeaders() along.
        QCOMPARE(client.audioUri(u"r"_s, true).toString(), peer().baseUrl() + u"/api/recordings/r/audio?download=1"_s);
        QVERIFY(!client.audioUri(u"r"_s, false).hasQuery());
        QCOMPARE(client.authHeaders().value(u"Authorization"), std::optional<QString>(u"Bearer t+k"_s));
        // Without a token there is no Authorization entry at all, not one with an empty value.
        QVERIFY(api(std::nullopt).authHeaders().isEmpty());
    }

    // The upload: a multipart PUT with the recording's metadata first and the file streamed as "audio"; the
    // progress grows to the file's length; the idempotency key is the recording id.
    void uploadForm()
    {
        // Removes the file when it goes out of scope, so it has to outlive the upload that reads
        // it by name.
        QTemporaryFile file;
        QVERIFY(file.open());
        // 300 KiB is 307200 bytes, large enough that the upload has to go out in several chunks.
        QByteArray audio(300 * 1024, 'x');
        // The pattern repeats every 251 bytes, which fits no power of two: the byte at offset
        // 65536 is 25, not 0. A chunk of such a size that was lost, repeated or swapped would
        // therefore change the content.
        for (qsizetype i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<char>(i % 251);
        file.write(audio);
        // The upload reads through a second handle, which would miss bytes still held in this
        // one's buffer.
        file.flush();
        auto device = std::make_shared<QFile>(file.fileName());
        QVERIFY(device->open(QIODevice::ReadOnly));

        Recording r;
        r.id = u"up-1"_s;
        r.startedAt = QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::LocalTime);
        r.fileSize = audio.size();
        r.source = RecordingSource::upload;
        r.originalFilename = u"Song \"one\".mp3"_s;
        peer().route("PUT", u"/api/recordings/up-1"_s, ScriptedReply::json(200, kRecording));
        QList<qint64> progress;
        // The callback writes to a local list by reference; this is sound because awaitTask()
        // returns only after the upload has ended.
        const Recording stored = awaitTask(api().uploadStream(r, device, audio.size(), u"Song \"one\".mp3"_s,
                                                              [&progress](qint64 sent) { progress.append(sent); }));
        QCOMPARE(stored.id, u"r1"_s);

        const RecordedRequest &req = peer().requests().at(0);
        QCOMPARE(req.method, QByteArray("PUT"));
        QCOMPARE(req.header("authorization"), std::optional<QByteArray>("Bearer t+k"));
        QCOMPARE(req.header("idempotency-key"), std::optional<QByteArray>("up-1"));
        // The JSON calls send "accept"; the upload must not.
        QVERIFY(!req.header("accept"));
        QVERIFY(req.header("content-type").value_or(QByteArray()).startsWith("multipart/form-data"));
        const QList<FormPart> parts = formParts(req);
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts.at(0).headers.contains("name=\"metadata\""));
        // The metadata has to be the recording's own JSON text, byte for byte, and come before the
        // audio.
        QCOMPARE(parts.at(0).body, r.toJsonText());
        // The quotes of the name are sent as %22, since a bare one would end the filename value
        // early.
        QVERIFY(parts.at(1).headers.contains("name=\"audio\"; filename=\"Song %22one%22.mp3\""));
        QVERIFY(parts.at(1).headers.contains("Content-Type: application/octet-stream"));
        QCOMPARE(parts.at(1).body, audio);
        QVERIFY(!progress.isEmpty());
        // Progress counts the bytes of the file alone, without the form's headers and delimiters.
        QCOMPARE(progress.last(), audio.size());
        // Handed over in chunks as the request goes out, not read whole first.
        QVERIFY(progress.size() > 1);
        // Equal neighbours are allowed; only a step backwards fails.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    }

    // A download hands over the file name and length the answer gave, then the body as it arrives.
    void download()
    {
        peer().route("GET", u"/api/recordings/r%201/audio"_s,
                     ScriptedReply::text(200, "ABCDEF")
                         .withHeader("Content-Disposition", "attachment; filename=\"My Song.mp3\""));
        std::unique_ptr<RecordingDownload> d = awaitTask(api().openDownload(u"r 1"_s));
        // The name comes without the quotes that enclose it in the header.
        QCOMPARE(d->filename(), std::optional<QString>(u"My Song.mp3"_s));
        QCOMPARE(d->length(), std::optional<qint64>(6));
        QByteArray body;
        // Each try first takes what has arrived and then asks for the end, while the macro runs
        // the event loop between tries. Since read() hands over new bytes only, repeating the
        // expression does not double them.
        QTRY_VERIFY((body += d->read(), d->isFinished()));
        // Takes whatever came in between the last read and the end.
        body += d->read();
        QCOMPARE(body, QByteArray("ABCDEF"));
        const RecordedRequest &r = peer().requests().at(0);
        QCOMPARE(r.rawQuery, QByteArray("download=1"));
        QCOMPARE(r.header("authorization"), std::optional<QByteArray>("Bearer t+k"));

        // A refused download fails in openDownload() itself, so the caller never gets an object
        // for it.
        peer().route("GET", u"/api/recordings/gone/audio"_s, ScriptedReply::json(404, "{}"));
        QCOMPARE(errorOf([&] { awaitTask(api().openDownload(u"gone"_s)); }), u"HTTP 404"_s);
        // A header without a file name gives no value, which the caller can tell from an empty
        // name.
        QCOMPARE(RecordingDownload::filenameOf("attachment"), std::nullopt);
    }

    // Sent on to another origin, the download leaves the token behind.
    void downloadRedirectDropsTheToken()
    {
        // Both peers run at once, so this one has a port of its own and counts as another origin.
        ScriptedHttpPeer elsewhere;
        elsewhere.route("GET", u"/file"_s, ScriptedReply::text(200, "AB"));
        peer().route("GET", u"/api/recordings/r/audio"_s,
                     ScriptedReply::empty(302).withHeader("Location", elsewhere.url(u"/file"_s).toEncoded()));
        std::unique_ptr<RecordingDownload> d = awaitTask(api().openDownload(u"r"_s));
        // Nothing is read before the end here, so the bytes have to stay available until read() is
        // called.
        QTRY_VERIFY(d->isFinished());
        QCOMPARE(d->read(), QByteArray("AB"));
        // Proves that the redirect was followed; without it the check for the missing header would
        // say nothing.
        QCOMPARE(elsewhere.requests().size(), 1);
        QVERIFY(!elsewhere.requests().at(0).header("authorization"));
    }

    // A refusal carries the server's own "error" text when it sent one, else "HTTP <code>".
    void uploadRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("413 with text") << 413 << QByteArray(sq("{'error':'too big'}")) << u"too big"_s;
        // Valid JSON, but not an object, so there is no "error" member to take.
        QTest::newRow("413 not an object") << 413 << QByteArray("[\"too big\"]") << u"HTTP 413"_s;
        // The number 5 is not turned into a message.
        QTest::newRow("415 error not a text") << 415 << QByteArray(sq("{'error':5}")) << u"HTTP 415"_s;
        QTest::newRow("500 html") << 500 << QByteArray("<html>") << u"HTTP 500"_s;
    }
    void uploadRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        peer().setFallback(ScriptedReply::json(status, reply));
        auto bytes = std::make_shared<QBuffer>();
        // Has to come before open(), as QBuffer ignores setData() on an open buffer.
        bytes->setData("abc");
        bytes->open(QIODevice::ReadOnly);
        Recording r;
        r.id = u"x"_s;
        r.startedAt = QDateTime::currentDateTimeUtc();
        // Caught here and not through errorOf(), because the code and the server's text are
        // checked separately from the message.
        try {
            awaitTask(api().uploadStream(r, bytes, 3, u"a.mp3"_s));
            QFAIL("no failure");
        } catch (const UploadFailed &failure) {
            QCOMPARE(failure.code(), status);
            QCOMPARE(failure.error(), error);
            // For the first row this is "UploadFailed(413): too big".
            QCOMPARE(failure.message(), u"UploadFailed(%1): %2"_s.arg(status).arg(error));
        }
    }

private:
    // Makes one call by key with arguments that hardly matter, as the callers answer every path
    // alike. Failures pass through to the caller. A new key needs a branch, since an unknown one
    // ends in deleteFolder().
    void run(const QString &call)
    {
        const RecordingsApi c = api();
        if (call == u"list")
            awaitTask(c.list());
        else if (call == u"search")
            awaitTask(c.search(u"ab"_s));
        else if (call == u"bulk")
            awaitTask(c.bulk({u"a"_s}));
        else if (call == u"delete")
            awaitTask(c.deleteRecording(u"a"_s));
        else if (call == u"update")
            awaitTask(c.updateMetadata(u"a"_s, {}));
        else if (call == u"crop")
            awaitTask(c.crop(u"a"_s, 0, 1));
        else if (call == u"waveform")
            awaitTask(c.waveform(u"a"_s));
        else if (call == u"signed")
            awaitTask(c.signedAudioUrl(u"a"_s));
        else if (call == u"folders")
            awaitTask(c.listFolders());
        else if (call == u"create")
            awaitTask(c.createFolder(u"F"_s, std::nullopt));
        else if (call == u"updateFolder")
            awaitTask(c.updateFolder(u"f"_s, u"G"_s));
        else
            awaitTask(c.deleteFolder(u"f"_s, true));
    }
};

// The .moc file has to be included below because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_MAIN(TestRecordingsApi)
#include "tst_recordingsapi.moc"
