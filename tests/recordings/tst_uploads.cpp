// The upload queue: strict order, the folder taken when queued, the texts of refusals, and that no file is
// lost — the staged copy stays through refusals, interruptions and restarts, and goes only after the backend
// answered with the stored record. Waits between retries run on the manual clock.
#include "app/platformwiring.h"
#include "providers/recordingproviders.h"
#include "recordings/recordingsfixture.h"
#include "services/recordingsapi.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstring>

using namespace mirelune;
using namespace recordingstest;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The stored record the backend answers: the metadata it was sent.
ScriptedReply storeIt(const RecordedRequest &request)
{
    const qsizetype start = request.body.indexOf("{\"id\"");
    const qsizetype end = request.body.indexOf("\r\n", start);
    return ScriptedReply::json(200, request.body.mid(start, end - start));
}

QString idOf(const RecordedRequest &request)
{
    return request.decodedPath().section(u'/', -1);
}

QStringList puts(const ScriptedHttpPeer &peer)
{
    QStringList out;
    for (const RecordedRequest &r : peer.requests())
        if (r.method == "PUT")
            out.append(idOf(r));
    return out;
}

QStringList stagedFiles(const Fixture &f)
{
    return QDir(f.staging.path() + u"/uploads"_s).entryList(QDir::Files);
}

// Content whose first read waits until the test opens the gate, noting the thread that reads it.
class GatedDevice final : public QIODevice {
public:
    GatedDevice(QByteArray data, QSemaphore *gate, std::atomic<QThread *> *reader)
        : m_data(std::move(data)), m_gate(gate), m_reader(reader)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        if (m_reader->exchange(QThread::currentThread()) == nullptr)
            m_gate->acquire();
        const qint64 n = std::min<qint64>(max, m_data.size() - m_pos);
        std::memcpy(out, m_data.constData() + m_pos, static_cast<size_t>(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
    bool atEnd() const override { return m_pos >= m_data.size(); }

private:
    QByteArray m_data;
    QSemaphore *m_gate;
    std::atomic<QThread *> *m_reader;
    qint64 m_pos = 0;
};

} // namespace

class TestUploads : public QObject {
    Q_OBJECT

    // A picked file in memory; `cleaned` counts its clean-ups.
    static PickedAudio picked(const QString &name, const QByteArray &bytes, int *cleaned = nullptr)
    {
        PickedAudio audio;
        audio.name = name;
        audio.size = bytes.size();
        audio.open = [bytes]() {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(bytes);
            buffer->open(QIODevice::ReadOnly);
            return std::unique_ptr<QIODevice>(std::move(buffer));
        };
        if (cleaned)
            audio.cleanup = [cleaned]() { ++*cleaned; };
        return audio;
    }

    static QString queue(Fixture &f, const ScriptedHttpPeer::Handler &put, PickedAudio audio,
                         RecordingSource source = RecordingSource::upload, std::optional<QDateTime> startedAt = {},
                         std::optional<QString> title = {})
    {
        const QString id = f.registry->owner(uploadsProvider)->enqueue(std::move(audio), source, startedAt, title);
        // Before the event loop runs, so before the request arrives.
        f.peer.route("PUT", u"/api/recordings/"_s + id, put);
        return id;
    }

    static UploadStatus statusOf(const Fixture &f, const QString &id)
    {
        for (const UploadJob &job : f.registry->owner(uploadsProvider)->state())
            if (job.id == id)
                return job.status;
        return UploadStatus::done;
    }
    static std::optional<UploadJob> jobOf(Fixture &f, const QString &id)
    {
        for (const UploadJob &job : f.registry->owner(uploadsProvider)->state())
            if (job.id == id)
                return job;
        return std::nullopt;
    }

private Q_SLOTS:
    // The folders the program uses as the composition root wires it: under the user's own locations, whole paths.
    void defaultFoldersAreTheUsersOwn()
    {
        QStandardPaths::setTestModeEnabled(true);
        ServiceRegistry program(desktopPlatform());
        QCOMPARE(program.read(uploadStagingDirProvider),
                 QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/uploads"_s);
        QCOMPARE(program.read(recordingOutputDirProvider),
                 QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + u"/recordings"_s);
    }

    // Three files go one at a time in the order queued, each into the folder open when it was queued; each
    // staged copy goes once stored, and the done rows leave after four seconds.
    void uploadsInOrder()
    {
        Fixture f;
        f.signIn();
        const ScriptedHttpPeer::Handler put = storeIt;
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        auto uploads = f.registry->owner(uploadsProvider);
        int cleaned = 0;
        f.registry->set(currentFolderProvider, std::optional<QString>(u"f1"_s));
        const QString a = queue(f, put, picked(u"a.mp3"_s, "AAAA", &cleaned));
        f.registry->set(currentFolderProvider, std::optional<QString>(u"f2"_s));
        const QString b = queue(f, put, picked(u"b.mp3"_s, "BBBB", &cleaned));
        const QString c = queue(f, put, picked(u"c.mp3"_s, "", &cleaned), RecordingSource::mic,
                                QDateTime(QDate(2025, 1, 2), QTime(3, 4), Qt::LocalTime), u"Memo"_s);
        // Staging runs on a worker: the clean-ups follow once each copy is made.
        QTRY_COMPARE(cleaned, 3);
        QCOMPARE(uploads->state().size(), 3);
        QTRY_COMPARE(statusOf(f, c), UploadStatus::done);
        QCOMPARE(statusOf(f, a), UploadStatus::done);
        QCOMPARE(puts(f.peer), (QStringList{a, b, c}));
        QVERIFY(stagedFiles(f).isEmpty());
        QVERIFY(!f.prefs->value(u"uploads.queue"_s));

        const QList<RecordedRequest> requests = f.peer.requests();
        int seen = 0;
        for (const RecordedRequest &r : requests) {
            if (r.method != "PUT")
                continue;
            const QString id = idOf(r);
            QCOMPARE(r.header("idempotency-key"), std::optional<QByteArray>(id.toLatin1()));
            if (id == a)
                QVERIFY(r.body.contains("\"folderId\":\"f1\"") && r.body.contains("AAAA"));
            if (id == b)
                QVERIFY(r.body.contains("\"folderId\":\"f2\"") && r.body.contains("\"originalFilename\":\"b.mp3\""));
            if (id == c)
                QVERIFY(r.body.contains("\"trackTitle\":\"Memo\"") && r.body.contains("\"source\":\"mic\"") &&
                        r.body.contains("\"startedAt\":\"2025-01-02T03:04:00.000\""));
            ++seen;
        }
        QCOMPARE(seen, 3);
        // The library reloaded after each (the last reload may still be on its way).
        const auto gets = [&f]() {
            return std::count_if(f.peer.requests().begin(), f.peer.requests().end(),
                                 [](const RecordedRequest &r) { return r.method == "GET"; });
        };
        QTRY_COMPARE(gets(), 3);
        // The four seconds of a done row start once its reload has finished.
        QTRY_VERIFY(f.registry->owner(recordingsLibraryProvider)->state().hasValue());

        // An empty file stays at 0 % and is still uploaded.
        QCOMPARE(jobOf(f, c)->progress(), 0.0);
        QCOMPARE(jobOf(f, a)->progress(), 1.0);
        f.clock->advance(3999ms);
        QCoreApplication::processEvents();
        QCOMPARE(uploads->state().size(), 3);
        f.clock->advance(1ms);
        QTRY_VERIFY(uploads->state().isEmpty());
    }

    // The second upload starts only after the first has finished.
    void oneAtATime()
    {
        Fixture f;
        f.signIn();
        const ScriptedHttpPeer::Handler put = [](const RecordedRequest &r) { return storeIt(r).withDelay(150ms); };
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        auto uploads = f.registry->owner(uploadsProvider);
        const QString a = queue(f, put, picked(u"a.mp3"_s, "AAAA"));
        const QString b = queue(f, put, picked(u"b.mp3"_s, "BBBB"));
        QVERIFY(f.peer.waitForRequests(1));
        QCOMPARE(statusOf(f, a), UploadStatus::uploading);
        QCOMPARE(statusOf(f, b), UploadStatus::queued);
        QTRY_COMPARE(statusOf(f, b), UploadStatus::uploading);
        QCOMPARE(statusOf(f, a), UploadStatus::done);
        QTRY_COMPARE(statusOf(f, b), UploadStatus::done);
    }

    // Refusals that can never succeed fail the job with its text and keep the staged copy, across a restart.
    void refusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("413") << 413 << u"File is too large (limit 500 MB)"_s;
        QTest::newRow("415") << 415 << u"Not a supported audio file"_s;
        QTest::newRow("400") << 400 << u"Upload failed (400)"_s;
    }
    void refusals()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        Fixture f;
        f.signIn();
        const ScriptedHttpPeer::Handler put = [status](const RecordedRequest &) {
            return ScriptedReply::json(status, "{\"error\":\"no\"}");
        };
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        const QString id = queue(f, put, picked(u"a.mp3"_s, "AAAA"));
        QTRY_COMPARE(statusOf(f, id), UploadStatus::failed);
        QCOMPARE(jobOf(f, id)->error, std::optional<QString>(text));
        QCOMPARE(stagedFiles(f), QStringList{id});
        // Nothing retries it on its own.
        f.clock->advance(1h);
        QCoreApplication::processEvents();
        QCOMPARE(f.peer.requests().size(), 1);

        f.start();
        f.peer.route("PUT", u"/api/recordings/"_s + id, storeIt);
        auto uploads = f.registry->owner(uploadsProvider);
        QCOMPARE(statusOf(f, id), UploadStatus::failed);
        QCOMPARE(jobOf(f, id)->error, std::optional<QString>(text));
        f.signIn();
        // The user tries again: now it is stored and the staged copy goes.
        uploads->retry(id);
        QTRY_COMPARE(statusOf(f, id), UploadStatus::done);
        QVERIFY(stagedFiles(f).isEmpty());
    }

    // Interruptions wait 5 s, then 10 s, on the clock, with the reason shown; then the upload goes through.
    void transientFailuresRetryWithBackOff()
    {
        Fixture f;
        f.signIn();
        int calls = 0;
        const ScriptedHttpPeer::Handler put = [&calls](const RecordedRequest &r) {
            ++calls;
            if (calls == 1)
                return ScriptedReply::json(500, "{}");
            if (calls == 2)
                return ScriptedReply::json(503, "{}");
            return storeIt(r);
        };
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        const QString id = queue(f, put, picked(u"a.mp3"_s, "AAAA"));
        QTRY_COMPARE(jobOf(f, id)->error, std::optional<QString>(u"Upload failed (500)"_s));
        QCOMPARE(statusOf(f, id), UploadStatus::queued);
        f.clock->advance(4999ms);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        f.clock->advance(1ms);
        QTRY_COMPARE(jobOf(f, id)->error, std::optional<QString>(u"Upload failed (503)"_s));
        QCOMPARE(calls, 2);
        QCOMPARE(stagedFiles(f), QStringList{id});
        f.clock->advance(9999ms);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 2);
        f.clock->advance(1ms);
        QTRY_COMPARE(statusOf(f, id), UploadStatus::done);
        QVERIFY(stagedFiles(f).isEmpty());
    }

    // An upload cut off by the end of the program goes again at the next start, once signed in.
    void restartResumesTheQueue()
    {
        Fixture f;
        f.signIn();
        const ScriptedHttpPeer::Handler put = [](const RecordedRequest &) { return ScriptedReply::hanging(); };
        const QString id = queue(f, put, picked(u"a.mp3"_s, "AAAA"));
        QVERIFY(f.peer.waitForRequests(1));
        QCOMPARE(statusOf(f, id), UploadStatus::uploading);

        f.start();
        f.peer.route("PUT", u"/api/recordings/"_s + id, storeIt);
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        auto uploads = f.registry->owner(uploadsProvider);
        QCOMPARE(statusOf(f, id), UploadStatus::queued);
        QCOMPARE(jobOf(f, id)->filename, u"a.mp3"_s);
        QCoreApplication::processEvents();
        QCOMPARE(f.peer.requests().size(), 1); // nothing before the account is known
        f.signIn();
        QTRY_COMPARE(statusOf(f, id), UploadStatus::done);
        QCOMPARE(f.peer.requests().at(1).body.contains("AAAA"), true);
        QVERIFY(stagedFiles(f).isEmpty());
    }

    // A queue stored by an earlier version (no station) and one stored now both load and go; the station, when
    // kept, reaches the upload's metadata.
    void storedQueueLoads_data()
    {
        QTest::addColumn<QByteArray>("stationMember");
        QTest::addColumn<QString>("stationName");
        QTest::addColumn<QString>("stationuuid");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("bitrate");
        QTest::newRow("written before stations were kept") << QByteArray() << QString() << QString() << QString() << 0;
        QTest::newRow("station null") << QByteArray(",\"station\":null") << QString() << QString() << QString() << 0;
        QTest::newRow("with its station")
            << QByteArray(
                   ",\"station\":{\"name\":\"Radio Ä\",\"stationuuid\":\"s-1\",\"codec\":\"OGG\",\"bitrate\":96}")
            << u"Radio Ä"_s << u"s-1"_s << u"OGG"_s << 96;
    }
    void storedQueueLoads()
    {
        QFETCH(QByteArray, stationMember);
        QFETCH(QString, stationName);
        QFETCH(QString, stationuuid);
        QFETCH(QString, codec);
        QFETCH(int, bitrate);
        Fixture f;
        const QString id = u"0b3c7a52-6a0e-4a5e-9d55-1f1f5b9f0c11"_s;
        const QString staged = f.staging.path() + u"/uploads/"_s + id;
        QVERIFY(QDir().mkpath(f.staging.path() + u"/uploads"_s));
        QFile file(staged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("OLDAUDIO");
        file.close();
        const QByteArray stored =
            "[{\"id\":\"" + id.toUtf8() + "\",\"filename\":\"Radio_Song_1.mp3\",\"totalBytes\":8," +
            "\"status\":\"queued\",\"error\":null,\"stagedPath\":\"" + staged.toUtf8() +
            "\",\"source\":\"stream\",\"title\":\"Song\",\"startedAt\":\"2026-03-01T10:00:00.000\"," +
            "\"folderId\":null,\"attempts\":0,\"nextAttemptAt\":null" + stationMember + "}]";
        f.prefs->setValue(u"uploads.queue"_s, QString::fromUtf8(stored));
        f.start();
        f.peer.route("PUT", u"/api/recordings/"_s + id, storeIt);
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        QCOMPARE(statusOf(f, id), UploadStatus::queued);
        QCOMPARE(jobOf(f, id)->filename, u"Radio_Song_1.mp3"_s);
        f.signIn();
        QTRY_COMPARE(statusOf(f, id), UploadStatus::done);

        const QByteArray body = f.peer.requests().first().body;
        const qsizetype start = body.indexOf("{\"id\"");
        const QJsonObject metadata =
            QJsonDocument::fromJson(body.mid(start, body.indexOf("\r\n", start) - start)).object();
        QCOMPARE(metadata.value(u"trackTitle"_s).toString(), u"Song"_s);
        QCOMPARE(metadata.value(u"source"_s).toString(), u"stream"_s);
        QCOMPARE(metadata.value(u"stationName"_s).toString(), stationName);
        QCOMPARE(metadata.value(u"stationuuid"_s).toString(), stationuuid);
        QCOMPARE(metadata.value(u"codec"_s).toString(), codec);
        QCOMPARE(metadata.value(u"bitrate"_s).toInt(), bitrate);
        QVERIFY(body.contains("OLDAUDIO"));
        QVERIFY(stagedFiles(f).isEmpty());
    }

    // A picked file has no station; a queued segment keeps its station through a restart.
    void stationSurvivesARestart()
    {
        Fixture f;
        f.signIn();
        const ScriptedHttpPeer::Handler hang = [](const RecordedRequest &) { return ScriptedReply::hanging(); };
        const QString id = f.registry->owner(uploadsProvider)
                               ->enqueue(picked(u"seg.ogg"_s, "SEGMENT"), RecordingSource::stream, f.clock->now(),
                                         u"Tune"_s, RecordedStation{u"Night FM"_s, u"n-7"_s, u"OGG"_s, 112});
        f.peer.route("PUT", u"/api/recordings/"_s + id, hang);
        QVERIFY(f.peer.waitForRequests(1));

        f.start();
        f.peer.route("PUT", u"/api/recordings/"_s + id, storeIt);
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        f.signIn();
        QTRY_COMPARE(statusOf(f, id), UploadStatus::done);
        const QByteArray again = f.peer.requests().at(1).body;
        QVERIFY2(again.contains("\"stationName\":\"Night FM\",\"stationuuid\":\"n-7\""), again.left(600).constData());
        QVERIFY2(again.contains("\"codec\":\"OGG\"") && again.contains("\"bitrate\":112"), again.left(600).constData());
    }

    // A job waiting for its retry goes at once when the network returns.
    void networkReturnSkipsTheWait()
    {
        Fixture f;
        f.signIn();
        int calls = 0;
        const ScriptedHttpPeer::Handler put = [&calls](const RecordedRequest &r) {
            // Closed twice: Qt's network stack repeats a request once on a dropped keep-alive connection.
            return ++calls <= 2 ? ScriptedReply::closing() : storeIt(r);
        };
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        auto uploads = f.registry->owner(uploadsProvider);
        const QString id = queue(f, put, picked(u"a.mp3"_s, "AAAA"));
        QTRY_COMPARE(jobOf(f, id)->error, std::optional<QString>(u"Upload failed"_s));
        QCOMPARE(statusOf(f, id), UploadStatus::queued);
        const int before = calls;
        uploads->networkReturned();
        QTRY_COMPARE(statusOf(f, id), UploadStatus::done);
        QCOMPARE(calls, before + 1);
    }

    // Signed out when its turn comes, the job fails with "Not signed in", keeps its file and goes after sign-in.
    void notSignedIn()
    {
        Fixture f;
        const ScriptedHttpPeer::Handler put = storeIt;
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        const QString id = queue(f, put, picked(u"a.mp3"_s, "AAAA"));
        QTRY_COMPARE(statusOf(f, id), UploadStatus::failed);
        QCOMPARE(jobOf(f, id)->error, std::optional<QString>(u"Not signed in"_s));
        QCOMPARE(stagedFiles(f), QStringList{id});
        QVERIFY(f.peer.requests().isEmpty());
        f.signIn();
        QTRY_COMPARE(statusOf(f, id), UploadStatus::done);
    }

    // A job dismissed before its turn is never read or sent; its staged copy goes.
    void dismissWhileQueued()
    {
        Fixture f;
        f.signIn();
        const ScriptedHttpPeer::Handler put = [](const RecordedRequest &r) { return storeIt(r).withDelay(100ms); };
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        auto uploads = f.registry->owner(uploadsProvider);
        const QString a = queue(f, put, picked(u"a.mp3"_s, "AAAA"));
        const QString b = queue(f, put, picked(u"b.mp3"_s, "BBBB"));
        uploads->dismiss(b);
        QCOMPARE(uploads->state().size(), 1);
        QTRY_COMPARE(statusOf(f, a), UploadStatus::done);
        QCoreApplication::processEvents();
        QCOMPARE(puts(f.peer), QStringList{a});
        QVERIFY(stagedFiles(f).isEmpty());
    }

    // A 2xx without a stored record is no confirmation: the staged copy stays and the upload goes again.
    void successWithoutARecordIsRetried()
    {
        Fixture f;
        f.signIn();
        int calls = 0;
        const ScriptedHttpPeer::Handler put = [&calls](const RecordedRequest &r) {
            return ++calls == 1 ? ScriptedReply::json(200, "{\"ok\":true}") : storeIt(r);
        };
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        const QString id = queue(f, put, picked(u"a.mp3"_s, "AAAA"));
        QTRY_COMPARE(jobOf(f, id)->error, std::optional<QString>(u"Upload failed"_s));
        QCOMPARE(stagedFiles(f), QStringList{id});
        f.clock->advance(UploadsNotifier::kFirstRetry);
        QTRY_COMPARE(statusOf(f, id), UploadStatus::done);
        QCOMPARE(puts(f.peer), (QStringList{id, id}));
    }

    // A file picked from disk is staged beside the queue; the user's own file is never touched, and the staged
    // copy (a hard link where possible) goes after the upload.
    void pickedFileStaysWithTheUser()
    {
        Fixture f;
        f.signIn();
        const ScriptedHttpPeer::Handler put = storeIt;
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        const QString original = f.staging.path() + u"/mine.mp3"_s;
        QFile file(original);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MINE");
        file.close();
        PickedAudio audio;
        audio.name = u"mine.mp3"_s;
        audio.size = 999; // what a picker reports is not trusted for the length sent
        audio.path = original;
        const QString id = queue(f, put, audio);
        QTRY_COMPARE(jobOf(f, id)->totalBytes, 4);
        QTRY_COMPARE(statusOf(f, id), UploadStatus::done);
        QVERIFY(f.peer.requests().at(0).body.contains("MINE"));
        QVERIFY(stagedFiles(f).isEmpty());
        QVERIFY(QFile::exists(original));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("MINE"));
    }

    // Each picked file that can be read is queued: from its stream, its bytes or its path; one with none is skipped.
    void pickedFiles()
    {
        Fixture f;
        f.signIn();
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        const QString path = f.staging.path() + u"/p.mp3"_s;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PATH");
        file.close();
        PickedFile streamed{u"s.mp3"_s, 6, picked(u"s.mp3"_s, "STREAM").open};
        PickedFile inMemory{u"m.mp3"_s, 999, {}, QByteArray("MEM")};
        PickedFile onDisk{u"p.mp3"_s, 4, {}, std::nullopt, path};
        PickedFile nothing{u"x.mp3"_s, 1};
        auto uploads = f.registry->owner(uploadsProvider);
        QCOMPARE(uploads->pickAndUpload({streamed, nothing, inMemory, onDisk}), 3);
        QCOMPARE(uploads->state().size(), 3);
        QCOMPARE(uploads->state().at(1).totalBytes, 3);
        for (const UploadJob &job : uploads->state())
            f.peer.route("PUT", u"/api/recordings/"_s + job.id, storeIt);
        QTRY_COMPARE(f.peer.requests().size(), 6);
        QVERIFY(f.peer.requests().at(0).body.contains("STREAM"));
        QVERIFY(f.peer.requests().at(2).body.contains("MEM"));
        QVERIFY(f.peer.requests().at(4).body.contains("PATH"));
        QVERIFY(QFile::exists(path));
    }

    // A staged copy that went missing fails the job instead of retrying for ever.
    void missingStagedCopyFails()
    {
        Fixture f;
        const ScriptedHttpPeer::Handler put = storeIt;
        const QString id = queue(f, put, picked(u"a.mp3"_s, "AAAA"));
        QTRY_COMPARE(statusOf(f, id), UploadStatus::failed); // not signed in yet
        QVERIFY(QFile::remove(f.staging.path() + u"/uploads/"_s + id));
        f.signIn();
        QTRY_COMPARE(jobOf(f, id)->error, std::optional<QString>(u"Upload failed"_s));
        QCOMPARE(statusOf(f, id), UploadStatus::failed);
        f.clock->advance(1h);
        QCoreApplication::processEvents();
        QVERIFY(f.peer.requests().isEmpty());
    }

    // The copy into the staging folder runs on a worker: while a slow file is being copied the UI thread goes on,
    // and a later file does not overtake it.
    void stagingRunsOffTheUiThread()
    {
        Fixture f;
        f.signIn();
        const ScriptedHttpPeer::Handler put = storeIt;
        f.peer.setFallback(ScriptedReply::json(200, "[]"));
        QSemaphore gate;
        // Whatever happens, the worker is never left waiting (the pool waits for it when the fixture goes).
        const auto opened = qScopeGuard([&gate]() { gate.release(); });
        std::atomic<QThread *> reader{nullptr};
        int cleaned = 0;
        PickedAudio slow;
        slow.name = u"slow.mp3"_s;
        slow.size = 4;
        slow.open = [&gate, &reader]() {
            return std::unique_ptr<QIODevice>(std::make_unique<GatedDevice>("SLOW", &gate, &reader));
        };
        slow.cleanup = [&cleaned]() { ++cleaned; };
        const QString a = queue(f, put, slow);
        const QString b = queue(f, put, picked(u"b.mp3"_s, "BBBB"));

        QTRY_VERIFY(reader.load() != nullptr);
        QVERIFY(reader.load() != QThread::currentThread());
        bool ticked = false;
        QTimer::singleShot(0, [&ticked]() { ticked = true; });
        QTRY_VERIFY(ticked);
        QCOMPARE(statusOf(f, a), UploadStatus::queued);
        QCOMPARE(cleaned, 0);
        QVERIFY(f.peer.requests().isEmpty());

        gate.release();
        QTRY_COMPARE(statusOf(f, b), UploadStatus::done);
        QCOMPARE(statusOf(f, a), UploadStatus::done);
        QCOMPARE(puts(f.peer), (QStringList{a, b}));
        QVERIFY(f.peer.requests().at(0).body.contains("SLOW"));
        QCOMPARE(cleaned, 1);
    }

    void retryDelays()
    {
        QCOMPARE(UploadsNotifier::retryDelay(1), std::chrono::milliseconds(5s));
        QCOMPARE(UploadsNotifier::retryDelay(2), std::chrono::milliseconds(10s));
        QCOMPARE(UploadsNotifier::retryDelay(8), std::chrono::milliseconds(10min));
        QCOMPARE(UploadsNotifier::retryDelay(500), std::chrono::milliseconds(10min));
    }
};

QTEST_MAIN(TestUploads)
#include "tst_uploads.moc"
