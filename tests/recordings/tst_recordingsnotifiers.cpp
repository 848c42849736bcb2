// The library and folder owners: what a signed-out user gets without a request, loads and their failures, and
// that every change is followed by the reloads it needs. The upload of a stream segment keeps its local file
// until the backend answered with the stored record.
#include "recordings/recordingsfixture.h"
#include "support/awaittask.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace recordingstest;
using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray sq(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// Two records in a fixed order, which the load test expects to find unchanged in the state.
const QByteArray kList =
    sq("[{'id':'r1','startedAt':'2025-03-01T10:00:00Z'},{'id':'r2','startedAt':'2025-03-02T10:00:00Z'}]");
// The smallest single record that the client accepts: an id and a start.
const QByteArray kOne = sq("{'id':'r1','startedAt':'2025-03-01T10:00:00Z'}");

// Empty when nothing was thrown, so it suits only checks that expect a message.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

// One "METHOD target" text per request in order of arrival. The target includes the query, as in
// "GET /api/recordings/search?q=ab", so a comparison covers number, order and parameters at once.
QStringList requestLines(const ScriptedHttpPeer &peer)
{
    QStringList out;
    for (const RecordedRequest &r : peer.requests())
        out.append(QString::fromLatin1(r.method) + u' ' + QString::fromLatin1(r.target));
    return out;
}

} // namespace

// Each test makes its own Fixture and signs in itself where needed, so no state passes between
// tests. The owners come from the fixture's registry.
class TestRecordingsNotifiers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Signed out, nothing is asked of the backend and every operation gives its empty answer.
    void signedOut()
    {
        // signIn() is left out on purpose.
        Fixture f;
        auto library = f.registry->owner(recordingsLibraryProvider);
        auto folders = f.registry->owner(foldersProvider);
        awaitTask(library->load());
        // The state has to be a loaded empty list, not one that is still loading.
        QVERIFY(library->state().hasValue() && library->state().requireValue().isEmpty());
        QCOMPARE(awaitTask(library->bulk({u"a"_s})), 0);
        QVERIFY(awaitTask(library->search(u"abc"_s)).isEmpty());
        awaitTask(library->deleteRecording(u"a"_s));
        awaitTask(library->updateRecording(u"a"_s, {}));
        // A crop has to return a record and there is no empty one to give, so it is the one
        // operation here that throws.
        QCOMPARE(errorOf([&] { awaitTask(library->cropRecording(u"a"_s, 0, 1)); }), u"Not logged in"_s);
        awaitTask(folders->load());
        QVERIFY(folders->state().isEmpty());
        QCOMPARE(awaitTask(folders->create(u"F"_s, std::nullopt)), std::nullopt);
        QCOMPARE(awaitTask(folders->deleteFolder(u"f"_s, true)), 0);
        // Checked last, so that it covers all of the calls above.
        QVERIFY(f.peer.requests().isEmpty());
    }

    void loadPublishesLoadingThenTheListOrTheError()
    {
        Fixture f;
        f.signIn();
        auto library = f.registry->owner(recordingsLibraryProvider);
        f.peer.route("GET", u"/api/recordings"_s, ScriptedReply::json(200, kList));
        // The task is kept unawaited for a moment: load() runs up to its first wait at once, so
        // the loading state can be seen before the event loop delivers the reply.
        QCoro::Task<> loading = library->load();
        QVERIFY(library->state().isLoading());
        awaitTask(std::move(loading));
        QCOMPARE(library->state().requireValue().size(), 2);
        QCOMPARE(library->state().requireValue().at(1).id, u"r2"_s); // server order kept

        // A second fixture, so that the list loaded above cannot hide the failure.
        Fixture g;
        g.signIn();
        g.peer.route("GET", u"/api/recordings"_s, ScriptedReply::json(500, "{}"));
        auto failing = g.registry->owner(recordingsLibraryProvider);
        // The await is not guarded: a failed load does not throw but leaves its message in the
        // state.
        awaitTask(failing->load());
        QCOMPARE(failing->state().errorMessage(), u"HTTP 500"_s);
    }

    // No ids, or a query under two characters, asks nothing; otherwise the change is followed by a reload.
    void bulkAndSearch()
    {
        Fixture f;
        f.signIn();
        auto library = f.registry->owner(recordingsLibraryProvider);
        f.peer.route("GET", u"/api/recordings"_s, ScriptedReply::json(200, kList));
        f.peer.route("POST", u"/api/recordings/bulk"_s, ScriptedReply::json(200, "{\"applied\":2}"));
        f.peer.route("GET", u"/api/recordings/search"_s, ScriptedReply::json(200, "[{\"id\":\"r1\"}]"));
        QCOMPARE(awaitTask(library->bulk({})), 0);
        // Trimmed, the query is "a", one character and so too short.
        QVERIFY(awaitTask(library->search(u" a  "_s)).isEmpty());
        QVERIFY(f.peer.requests().isEmpty());

        QCOMPARE(awaitTask(library->bulk({u"r1"_s, u"r2"_s}, QStringList{u"x"_s})), 2);
        // Trimmed, the query is "ab", which just reaches the two characters needed; the request
        // line below shows that the trimmed text is sent.
        QCOMPARE(awaitTask(library->search(u"  ab  "_s)).size(), 1);
        // The bulk change is followed by a reload and the search is not.
        QCOMPARE(requestLines(f.peer), (QStringList{u"POST /api/recordings/bulk"_s, u"GET /api/recordings"_s,
                                                    u"GET /api/recordings/search?q=ab"_s}));
        // load() is never called here, so these two records come from the reload after the bulk
        // change.
        QCOMPARE(library->state().requireValue().size(), 2);
    }

    // A failed change reaches the caller and is not followed by a reload.
    void failedChangeReachesTheCaller()
    {
        Fixture f;
        f.signIn();
        auto library = f.registry->owner(recordingsLibraryProvider);
        f.peer.route("DELETE", u"/api/recordings/r1"_s, ScriptedReply::json(404, "{}"));
        f.peer.route("POST", u"/api/recordings/r1/crop"_s, ScriptedReply::json(200, kOne));
        f.peer.route("GET", u"/api/recordings"_s, ScriptedReply::json(200, kList));
        QCOMPARE(errorOf([&] { awaitTask(library->deleteRecording(u"r1"_s)); }), u"HTTP 404"_s);
        // The failed delete is the only request, so no reload followed it.
        QCOMPARE(f.peer.requests().size(), 1);
        QCOMPARE(awaitTask(library->cropRecording(u"r1"_s, 1, 2)).id, u"r1"_s);
        // Skips the failed DELETE, which is still the first entry.
        QCOMPARE(requestLines(f.peer).mid(1),
                 (QStringList{u"POST /api/recordings/r1/crop"_s, u"GET /api/recordings"_s}));
    }

    // The local file of a stream segment goes only after the backend stored the recording.
    void segmentUpload_data()
    {
        // The last two columns are what is expected: whether the file is still there, and the
        // number of requests.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("fileKept");
        QTest::addColumn<int>("requests");
        // Two requests: the upload and the reload after it.
        QTest::newRow("stored") << 200 << kOne << false << 2;
        QTest::newRow("refused") << 413 << QByteArray("{\"error\":\"too big\"}") << true << 1;
        // A success status is not enough: "{}" has neither id nor start, so the upload counts as
        // failed and the file stays.
        QTest::newRow("2xx without a record") << 200 << QByteArray("{}") << true << 1;
    }
    void segmentUpload()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(bool, fileKept);
        QFETCH(int, requests);
        Fixture f;
        f.signIn();
        f.peer.route("PUT", u"/api/recordings/seg-1"_s, ScriptedReply::json(status, reply));
        f.peer.route("GET", u"/api/recordings"_s, ScriptedReply::json(200, kList));
        const QString path = f.staging.path() + u"/seg-1.ogg"_s;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("OggS-bytes");
        // Closing writes the bytes out, so the upload finds the full content when it opens the
        // path.
        file.close();
        Recording r;
        r.id = u"seg-1"_s;
        r.filePath = path;
        r.startedAt = f.clock->now();
        // Not guarded, although two rows fail: a failed upload does not throw here and shows only
        // in the kept file and the missing reload.
        awaitTask(f.registry->owner(recordingsLibraryProvider)->uploadRecording(r));
        QCOMPARE(QFile::exists(path), fileKept);
        QCOMPARE(f.peer.requests().size(), requests);
        // The recording has no original name set, so the name sent is the last part of its path.
        QVERIFY(f.peer.requests().at(0).body.contains("filename=\"seg-1.ogg\""));
        QVERIFY(f.peer.requests().at(0).body.contains("OggS-bytes"));
    }

    // Folder loads that fail keep the tree; changes reload it, and deleting a folder reloads the library too.
    void folders()
    {
        Fixture f;
        f.signIn();
        auto folders = f.registry->owner(foldersProvider);
        f.peer.route("GET", u"/api/recordings/folders"_s,
                     ScriptedReply::json(200, sq("[{'id':'a','name':'A'},{'id':'b','name':'B','parentId':'a'}]")));
        awaitTask(folders->load());
        // "b" names "a" as its parent, so its label is the path from the root down.
        QCOMPARE(folders->state().pathLabel(u"b"_s), u"A › B"_s);

        Fixture g;
        g.signIn();
        g.peer.route("GET", u"/api/recordings/folders"_s, ScriptedReply::json(200, sq("[{'id':'a','name':'A'}]")));
        auto other = g.registry->owner(foldersProvider);
        awaitTask(other->load());
        // Routes the same path again; the second load has to meet this answer and not the first
        // one.
        g.peer.route("GET", u"/api/recordings/folders"_s, ScriptedReply::json(503, "{}"));
        awaitTask(other->load());
        // The folder from the first load is still there, and the failed load did not throw.
        QCOMPARE(other->state().folders().size(), 1);

        // Drops the first load from the record, so that the list checked below starts with the
        // PATCH.
        f.peer.clearRequests();
        f.peer.route("PATCH", u"/api/recordings/folders/b"_s, ScriptedReply::json(200, sq("{'id':'b','name':'B'}")));
        f.peer.route("DELETE", u"/api/recordings/folders/b"_s, ScriptedReply::json(200, "{\"deletedRecordings\":4}"));
        f.peer.route("GET", u"/api/recordings"_s, ScriptedReply::json(200, kList));
        // No parent means the root, which has to be sent as an explicit null.
        awaitTask(folders->move(u"b"_s, std::nullopt));
        QCOMPARE(f.peer.requests().at(0).body, QByteArray("{\"parentId\":null}"));
        // The 4 is the backend's count, passed on as it came.
        QCOMPARE(awaitTask(folders->deleteFolder(u"b"_s, false)), 4);
        // The move reloads only the folders. The delete reloads the folders first and then the
        // library, as it can change the recordings too.
        QCOMPARE(requestLines(f.peer),
                 (QStringList{u"PATCH /api/recordings/folders/b"_s, u"GET /api/recordings/folders"_s,
                              u"DELETE /api/recordings/folders/b?mode=lift"_s, u"GET /api/recordings/folders"_s,
                              u"GET /api/recordings"_s}));
        // Nothing here loaded the library directly; its two records come from the reload that the
        // folder owner caused.
        QCOMPARE(f.registry->owner(recordingsLibraryProvider)->state().requireValue().size(), 2);

        f.peer.route("PATCH", u"/api/recordings/folders/a"_s, ScriptedReply::json(409, "{\"error\":\"taken\"}"));
        // Unlike a failed load, a failed rename reaches the caller, with the backend's reply in
        // the message.
        QCOMPARE(errorOf([&] { awaitTask(folders->rename(u"a"_s, u"X"_s)); }), u"HTTP 409: {\"error\":\"taken\"}"_s);
    }
};

QTEST_MAIN(TestRecordingsNotifiers)
#include "tst_recordingsnotifiers.moc"
