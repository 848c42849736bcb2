// The recording owner end to end: a live station of the reference backend recorded through two song changes,
// each finished song handed to the upload queue with its title and sent to the backend; a guest records nothing;
// a new recording stops the one before; a full disk stops with a notice; and the next start hands on what a
// crash left.
#include "models/radiostation.h"
#include "net/httpclientplain.h"
#include "providers/recordingproviders.h"
#include "recordingsfixture.h"
#include "services/recordingsapi.h"
#include "services/streamrecorderservice.h"
#include "support/awaittask.h"
#include "support/serverlauncher.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

using namespace mirelune;
using namespace recordingstest;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// A sink that has no room at all.
class FullDisk final : public SegmentSink {
public:
    bool open(const QString &path) override
    {
        m_file.setFileName(path);
        return m_file.open(QIODevice::WriteOnly);
    }
    bool write(QByteArrayView) override { return false; }
    bool finish() override
    {
        m_file.close();
        return false;
    }
    QString errorString() const override { return u"No space left on device"_s; }
    bool outOfSpace() const override { return true; }

private:
    QFile m_file;
};

struct Rig : Fixture {
    QTemporaryDir out;
    SegmentSinkFactory sinks;
    // The backend the uploads go to; the scripted peer when empty.
    QString apiBase;

    explicit Rig(SegmentSinkFactory factory = {}, QString backend = {})
        : sinks(std::move(factory)), apiBase(std::move(backend))
    {
        restart();
    }
    // The program started (again) on the same stores and folders.
    void restart()
    {
        registry.reset();
        const QString base = apiBase.isEmpty() ? peer.baseUrl() : apiBase;
        registry = std::make_unique<ServiceRegistry>(std::vector<Override>{
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(secure)),
            overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(prefs)),
            overrideWithValue(apiBaseUrlProvider, base),
            overrideWithValue(uploadStagingDirProvider, QString(staging.path() + u"/uploads"_s)),
            overrideWithValue(recordingOutputDirProvider, QString(out.path() + u"/recordings"_s)),
            overrideWithValue(segmentSinkFactoryProvider, sinks),
        });
    }
    std::shared_ptr<RecordingNotifier> recorder() { return registry->owner(activeRecordingProvider); }
    ActiveRecordingState state() { return registry->read(activeRecordingProvider); }
    QList<UploadJob> jobs() { return registry->read(uploadsProvider); }
    // The titles of the queued jobs as the queue keeps them for the next start.
    QStringList queuedTitles()
    {
        QStringList titles;
        const QString text = prefs->value(u"uploads.queue"_s).value_or(QVariant()).toString();
        for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array()) {
            const bool stream = v.toObject().value(u"source"_s).toString() == u"stream"_s;
            titles.append((stream ? QString() : u"(not a stream recording) "_s) +
                          v.toObject().value(u"title"_s).toString());
        }
        return titles;
    }
    QStringList stagedFiles() { return QDir(staging.path() + u"/uploads"_s).entryList(QDir::Files); }
    QStringList recordingFiles() { return QDir(out.path() + u"/recordings"_s).entryList(QDir::Files); }
};

RadioStation station(const QString &id, const QString &url)
{
    RadioStation s;
    s.stationuuid = id;
    s.name = u"Live "_s + id;
    s.url = url;
    s.codec = u"MP3"_s;
    s.bitrate = 128;
    return s;
}

} // namespace

class TestRecordingNotifier : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start({u"--title-interval"_s, u"2"_s}), qPrintable(m_server.output())); }

    void aGuestRecordsNothing()
    {
        Rig rig;
        rig.recorder()->startRecording(station(u"a"_s, m_server.url(u"/stream/mp3"_s).toString()));
        QCOMPARE(rig.state().status, RecordingStatus::idle);
        QVERIFY(!rig.recorder()->service());
    }

    void twoSongChangesQueueTwoTitledSegments()
    {
        Rig rig;
        rig.signIn();
        rig.recorder()->startRecording(station(u"a"_s, m_server.url(u"/stream/mp3?metaint=1000"_s).toString()));
        QCOMPARE(rig.state().status, RecordingStatus::recording);
        QCOMPARE(rig.state().stationuuid, u"a"_s);
        QCOMPARE(rig.state().startedAt, rig.clock->now());
        // The first block names the song at once ("stream" lasted no time and is dropped).
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().currentTrackTitle.value_or(u"stream"_s) != u"stream"_s, 10000);
        QStringList titles{*rig.state().currentTrackTitle};
        for (int change = 0; change < 2; ++change) {
            // The song plays for three seconds on the recorder's clock before the next one begins.
            rig.clock->advance(3s);
            QTRY_VERIFY_WITH_TIMEOUT(rig.state().currentTrackTitle != titles.last(), 10000);
            titles.append(*rig.state().currentTrackTitle);
        }
        QVERIFY(rig.state().bytesWritten > 0);
        rig.recorder()->stopRecording();
        QCOMPARE(rig.state(), ActiveRecordingState::idle());

        // Two whole songs; the third had just begun and is too short to keep. Staging runs on a worker.
        QTRY_COMPARE(rig.queuedTitles(), titles.mid(0, 2));
        QCOMPARE(rig.jobs().size(), 2);
        for (const UploadJob &job : rig.jobs())
            QVERIFY2(job.filename.startsWith(u"live_a_"_s) && job.filename.endsWith(u".mp3"_s),
                     qPrintable(job.filename));
        // Staged by the queue, so nothing is left in the recorder's folder.
        QTRY_VERIFY2(rig.recordingFiles().isEmpty(), qPrintable(rig.recordingFiles().join(u", "_s)));
        // And sent to the backend with their titles.
        QTRY_VERIFY_WITH_TIMEOUT(rig.peer.requests().size() >= 1, 10000);
        const QByteArray firstUpload = rig.peer.requests().first().body;
        const QByteArray titleMember = "\"trackTitle\":\"" + titles.first().toUtf8() + '"';
        QVERIFY2(firstUpload.contains(titleMember), firstUpload.left(600).constData());
        // With the station it came from, which the backend cannot learn from the audio.
        for (const QByteArray &member : {QByteArray(R"("stationName":"Live a")"), QByteArray(R"("stationuuid":"a")"),
                                         QByteArray(R"("codec":"MP3")"), QByteArray(R"("bitrate":128)")})
            QVERIFY2(firstUpload.contains(member),
                     QByteArray(member + " missing in " + firstUpload.left(600)).constData());

        // The next start finds the queue as it was.
        rig.restart();
        QCOMPARE(rig.queuedTitles(), titles.mid(0, 2));
    }

    void aNewRecordingStopsTheOneBefore()
    {
        Rig rig;
        rig.signIn();
        rig.recorder()->startRecording(station(u"a"_s, m_server.url(u"/stream/aac"_s).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().bytesWritten > 0, 10000);
        rig.clock->advance(3s);
        rig.recorder()->startRecording(station(u"b"_s, m_server.url(u"/stream/mp3"_s).toString()));
        QCOMPARE(rig.state().stationuuid, u"b"_s);
        QCOMPARE(rig.state().bytesWritten, 0);
        // A's last song was handed on when B started.
        QCOMPARE(rig.jobs().size(), 1);
        QVERIFY(rig.jobs().first().filename.startsWith(u"live_a_"_s));
        rig.recorder()->stopRecording();
    }

    void aFullDiskStopsWithANotice()
    {
        Rig rig([]() { return std::make_unique<FullDisk>(); });
        rig.signIn();
        rig.recorder()->startRecording(station(u"a"_s, m_server.url(u"/stream/mp3"_s).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().notice.has_value(), 10000);
        QCOMPARE(rig.state().status, RecordingStatus::idle);
        QVERIFY(rig.state().notice->contains(u"disk is full"_s));
        rig.recorder()->clearNotice();
        QVERIFY(!rig.state().notice);
        QTRY_VERIFY(!rig.recorder()->service());
        QVERIFY(rig.recordingFiles().filter(u".part"_s).isEmpty());
    }

    void theNextStartHandsOnWhatACrashLeft()
    {
        Rig rig;
        const QString dir = rig.out.path() + u"/recordings"_s;
        QVERIFY(QDir().mkpath(dir));
        // A finished segment whose hand-on never happened, and one cut short by the crash.
        Recording finished;
        finished.id = u"r1"_s;
        finished.filePath = dir + u"/live_a_song_1700000000000.mp3"_s;
        finished.trackTitle = u"Artist – Song"_s;
        finished.startedAt = rig.clock->now();
        QFile audio(*finished.filePath);
        QVERIFY(audio.open(QIODevice::WriteOnly));
        audio.write(QByteArray(4000, 'a'));
        audio.close();
        QFile sidecar(StreamRecorderService::sidecarPath(*finished.filePath));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        sidecar.write(finished.toJsonText());
        sidecar.close();
        QFile part(dir + u"/live_a_next_1700000009000.mp3.part"_s);
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write("half");
        part.close();

        rig.restart();
        rig.recorder();
        // Staging runs on a worker: the queue is written and the original let go once the copy is made.
        QTRY_COMPARE(rig.queuedTitles(), QStringList{u"Artist – Song"_s});
        QCOMPARE(rig.jobs().size(), 1);
        QCOMPARE(rig.jobs().first().totalBytes, 4000);
        QTRY_VERIFY(rig.recordingFiles().isEmpty());
    }

    // Uploads an earlier run staged go on at the next start with nothing but the recorder built, as the program
    // builds it with its player bar: no new file is added that would start the queue otherwise.
    void theNextStartSendsWhatAnEarlierRunStaged()
    {
        Rig rig;
        rig.signIn();
        rig.peer.setFallback(ScriptedReply::hanging());
        PickedAudio audio;
        audio.name = u"song.mp3"_s;
        audio.size = 4;
        audio.open = []() {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData("SONG");
            buffer->open(QIODevice::ReadOnly);
            return std::unique_ptr<QIODevice>(std::move(buffer));
        };
        rig.registry->owner(uploadsProvider)->enqueue(std::move(audio), RecordingSource::stream);
        QVERIFY(rig.peer.waitForRequests(1));

        rig.restart();
        rig.signIn();
        rig.recorder();
        QVERIFY(rig.peer.waitForRequests(2));
        QVERIFY(rig.peer.requests().at(1).body.contains("SONG"));
    }

    // Through the real backend: the finished songs arrive in the signed-in user's library with their titles and
    // station, and the staging folder is empty once the backend has confirmed them.
    void segmentsReachTheLibrary()
    {
        const DevTokens tokens = m_server.signIn(u"alice"_s);
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        const QString backend = m_server.baseUrl().toString(QUrl::StripTrailingSlash);
        Rig rig({}, backend);
        UserState user;
        user.username = u"alice"_s;
        user.userId = u"alice"_s;
        rig.registry->owner(storeProvider)->setUser(user);
        rig.registry->owner(storeProvider)->setOidcTokens(tokens.accessToken, rig.clock->now().addSecs(3600));

        RadioStation live = station(u"e2e"_s, m_server.url(u"/stream/mp3?metaint=1000"_s).toString());
        rig.recorder()->startRecording(live);
        QCOMPARE(rig.state().status, RecordingStatus::recording);
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().currentTrackTitle.value_or(u"stream"_s) != u"stream"_s, 10000);
        QStringList titles{*rig.state().currentTrackTitle};
        for (int change = 0; change < 2; ++change) {
            rig.clock->advance(3s);
            QTRY_VERIFY_WITH_TIMEOUT(rig.state().currentTrackTitle != titles.last(), 10000);
            titles.append(*rig.state().currentTrackTitle);
        }
        rig.recorder()->stopRecording();
        QCOMPARE(rig.jobs().size(), 2);

        // Done once the backend answered with the stored record; only then does the staged copy go.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(rig.jobs().cbegin(), rig.jobs().cend(),
                                             [](const UploadJob &job) { return job.status == UploadStatus::done; }),
                                 30000);
        QVERIFY2(rig.stagedFiles().isEmpty(), qPrintable(rig.stagedFiles().join(u", "_s)));
        QVERIFY(rig.recordingFiles().isEmpty());

        const RecordingsApi api(backend, std::make_shared<PlainHttpClient>(), tokens.accessToken);
        const QList<Recording> library = awaitTask(api.list());
        QStringList stored;
        for (const Recording &r : library) {
            if (r.stationuuid != u"e2e"_s)
                continue;
            stored.append(r.trackTitle);
            QCOMPARE(r.stationName, u"Live e2e"_s);
            QCOMPARE(r.source, RecordingSource::stream);
            QVERIFY(r.fileSize > 0);
        }
        stored.sort();
        QStringList expected = titles.mid(0, 2);
        expected.sort();
        QCOMPARE(stored, expected);
    }

private:
    ServerLauncher m_server;
};

QTEST_GUILESS_MAIN(TestRecordingNotifier)
#include "tst_recordingnotifier.moc"
