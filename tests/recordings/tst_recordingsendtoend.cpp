// The recordings library through the program's own client against the reference backend: a real audio file is
// uploaded, listed, found, filed, renamed, cut and drawn, played through its signed address by the real engine
// (libmpv, no sound device) with a seek, and deleted; another user sees none of it, and an expired address is
// refused.
#include "models/recording.h"
#include "net/httpclientplain.h"
#include "services/apibase.h"
#include "services/recordingsapi.h"
#include "support/awaittask.h"
#include "support/enginetest.h"
#include "support/serverlauncher.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace mirelune;
using namespace mirelune::enginetest;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// One server and one set of tokens serve the whole class; initTestCase() fills the members before
// the test uses them.
class TestRecordingsEndToEnd : public QObject {
    Q_OBJECT

    ServerLauncher m_server;
    // Holds the audio files and the clock file, and removes them with the test object.
    QTemporaryDir m_work;
    DevTokens m_alice;
    DevTokens m_bob;
    QString m_audioPath;
    // The server is given this path at its start, before the file exists. Writing the file shifts
    // the server's clock, and removing it ends the shift.
    QString m_clockOffset;

    RecordingsApi api(const DevTokens &tokens) const
    {
        // The client appends paths that begin with a slash, so the base must not end in one.
        return RecordingsApi(m_server.baseUrl().toString(QUrl::StripTrailingSlash), std::make_shared<PlainHttpClient>(),
                             tokens.accessToken);
    }

    // Gives 0, which is no HTTP status, when the call succeeds, so a comparison with 404 fails
    // then too. Other exceptions pass through.
    static int statusOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const HttpStatusError &error) {
            return error.status();
        }
        return 0;
    }

private Q_SLOTS:
    // Runs once before the test. A failed check here makes Qt Test skip the rest. It needs
    // espeak-ng and ffmpeg to be found by name.
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // Ten seconds of speech, so that the cut and the seek land in real audio.
        const QString wav = m_work.filePath(u"speech.wav"_s);
        m_audioPath = m_work.filePath(u"speech.mp3"_s);
        QProcess espeak;
        espeak.start(u"espeak-ng"_s, {u"-w"_s, wav, u"-s"_s, u"120"_s,
                                      u"The lighthouse keeper counts the ships. One, two, three, four, five, six, "
                                      "seven ships sail past the harbour before the evening tide."_s});
        // The wait is false if the program did not start or ran out of time; the exit code means
        // something only after it.
        QVERIFY(espeak.waitForFinished(60000) && espeak.exitCode() == 0);
        QProcess ffmpeg;
        // The padding fills shorter speech with silence up to ten seconds and "-t 10" cuts longer
        // speech, so the length is ten seconds either way.
        ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-i"_s, wav, u"-af"_s, u"apad=whole_dur=10"_s,
                                   u"-t"_s, u"10"_s, u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"96k"_s, m_audioPath});
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        m_clockOffset = m_work.filePath(u"clock-offset"_s);
        // On failure the server's own output becomes the test's message.
        QVERIFY2(m_server.start({u"--clock-offset-file"_s, m_clockOffset}), qPrintable(m_server.output()));
        m_alice = m_server.signIn(u"alice"_s);
        QVERIFY2(m_alice.isValid(), qPrintable(m_alice.error));
        m_bob = m_server.signIn(u"bob"_s);
        QVERIFY2(m_bob.isValid(), qPrintable(m_bob.error));
    }

    // One long test, as each step builds on the one before: the id from the upload, the folder,
    // the cut file and its signed address are all used further down.
    void uploadFileCutPlayAndDelete()
    {
        const RecordingsApi alice = api(m_alice);
        auto file = std::make_shared<QFile>(m_audioPath);
        QVERIFY(file->open(QIODevice::ReadOnly));
        const qint64 size = file->size();

        Recording recording;
        // The client chooses the id; a new one per run keeps it unique, and without braces it
        // needs no escaping in a path.
        recording.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        recording.trackTitle = u"Harbour notes"_s;
        recording.startedAt = QDateTime(QDate(2026, 5, 1), QTime(6, 30), Qt::LocalTime);
        recording.fileSize = size;
        recording.source = RecordingSource::upload;
        recording.originalFilename = u"speech.mp3"_s;
        qint64 sent = 0;
        const Recording stored =
            awaitTask(alice.uploadStream(recording, file, size, u"speech.mp3"_s, [&sent](qint64 n) { sent = n; }));
        // The callback keeps only the latest value, so this checks that the progress ended at the
        // full size.
        QCOMPARE(sent, size);
        QCOMPARE(stored.id, recording.id);
        QCOMPARE(stored.fileSize, size);
        // The test sets neither codec nor duration on the recording, so both come from the
        // backend's look at the file.
        QCOMPARE(stored.codec, u"MP3"_s);
        // QDateTime compares moments, so the answer may come back in another time zone.
        QCOMPARE(stored.startedAt, recording.startedAt);
        QVERIFY(stored.duration());
        // The duration is in milliseconds. MP3 audio is stored in whole frames, so the length is
        // only close to 10000.
        QVERIFY2(std::abs(stored.duration()->count() - 10000) < 300,
                 qPrintable(QString::number(stored.duration()->count())));

        // Listed and found.
        QList<Recording> mine = awaitTask(alice.list());
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine.first().trackTitle, u"Harbour notes"_s);
        // The search ignores case: "HARBOUR" finds the title "Harbour notes", and the snippet
        // keeps the title's own spelling.
        const QList<RecordingSearchHit> hits = awaitTask(alice.search(u"HARBOUR"_s));
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().id, recording.id);
        QVERIFY(hits.first().snippet.contains(u"Harbour"_s));

        // Filed into a folder and renamed.
        const RecordingFolder shows = awaitTask(alice.createFolder(u"Shows"_s, std::nullopt));
        RecordingMetadataUpdate update;
        update.folderId = shows.id;
        update.trackTitle = u"Evening tide"_s;
        update.tags = QStringList{u"sea"_s};
        const Recording filed = awaitTask(alice.updateMetadata(recording.id, update));
        QCOMPARE(filed.folderId, std::optional<QString>(shows.id));
        QCOMPARE(filed.trackTitle, u"Evening tide"_s);
        // Without a parent argument only the name changes.
        awaitTask(alice.updateFolder(shows.id, u"Radio shows"_s));
        QCOMPARE(awaitTask(alice.listFolders()).first().name, u"Radio shows"_s);

        // Cut to seconds 1 to 7, then drawn.
        const Recording cut = awaitTask(alice.crop(recording.id, 1.0, 7.0));
        QVERIFY(cut.duration());
        // From second 1 to second 7 leaves 6 seconds, so 6000 ms with some room for frame borders.
        QVERIFY2(std::abs(cut.duration()->count() - 6000) < 200, qPrintable(QString::number(cut.duration()->count())));
        // The stored file itself must have been cut, not just its record changed.
        QVERIFY(cut.fileSize < size);
        const QList<double> peaks = awaitTask(alice.waveform(recording.id));
        // The client asks for 4000 buckets by default, and the backend may answer with fewer but
        // not with more.
        QVERIFY2(peaks.size() > 500 && peaks.size() <= 4000, qPrintable(QString::number(peaks.size())));
        QVERIFY(std::all_of(peaks.begin(), peaks.end(), [](double p) { return p >= 0 && p <= 1; }));
        // A row of zeros would pass the range check above; real speech has to rise over 0.1.
        QVERIFY(*std::max_element(peaks.begin(), peaks.end()) > 0.1);

        // Played by the engine through the signed address, with a seek.
        const SignedAudioUrl address = awaitTask(alice.signedAudioUrl(recording.id));
        QCOMPARE(address.contentType, u"audio/mpeg"_s);
        // The address is handed to the player, so it must not give the user's own token away.
        QVERIFY(!address.url.contains(m_alice.accessToken));
        MpvAudioEngine engine(nullOutput());
        QVERIFY(engine.isValid());
        // Both spies are attached before the address is opened, so that no early signal is missed.
        QSignalSpy durations(&engine, &AudioEngine::durationChanged);
        QSignalSpy positions(&engine, &AudioEngine::positionChanged);
        // Starts the opening without waiting for it; the next check runs the event loop until it
        // is done.
        const auto opened = launch(engine.setUrl(QUrl(address.url)));
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 10000);
        QVERIFY(!opened->error);
        engine.play();
        QTRY_VERIFY_WITH_TIMEOUT(engine.playerState() == (EnginePlayerState{true, ProcessingState::ready}), 10000);
        // The signal can carry an empty value, so the wait goes on until the latest one holds a
        // duration; only then may it be dereferenced below.
        QTRY_VERIFY_WITH_TIMEOUT(
            !durations.isEmpty() && durations.last().at(0).value<std::optional<std::chrono::milliseconds>>(), 10000);
        const auto duration = *durations.last().at(0).value<std::optional<std::chrono::milliseconds>>();
        // About 6000 and not 10000: the signed address serves the cut file.
        QVERIFY2(std::abs(duration.count() - 6000) < 300, qPrintable(QString::number(duration.count())));
        // 4.5 seconds lies inside the 6 seconds that are left. The position may already be past it
        // when checked, as playback goes on.
        engine.seek(4500ms);
        QTRY_VERIFY_WITH_TIMEOUT(
            !positions.isEmpty() && positions.last().at(0).value<std::chrono::milliseconds>() >= 4500ms, 10000);
        engine.stop();

        // Another user sees none of it.
        const RecordingsApi bob = api(m_bob);
        QVERIFY(awaitTask(bob.list()).isEmpty());
        QVERIFY(awaitTask(bob.search(u"tide"_s)).isEmpty());
        QVERIFY(awaitTask(bob.listFolders()).isEmpty());
        // Answered with 404, as for a deleted recording, so the reply does not tell Bob that the
        // id exists.
        QCOMPARE(statusOf([&] { awaitTask(bob.signedAudioUrl(recording.id)); }), 404);
        QCOMPARE(statusOf([&] { awaitTask(bob.waveform(recording.id)); }), 404);
        QCOMPARE(statusOf([&] { awaitTask(bob.deleteRecording(recording.id)); }), 404);

        // The address stops working at its expiry.
        const QUrl url(address.url);
        // The launcher's request() takes a path without the host. The query stays encoded so that
        // the signed values reach the server as they were issued.
        const QString pathAndQuery = url.path() + u'?' + url.query(QUrl::FullyEncoded);
        // First shown to work, so that the 403 below can only come from the moved clock.
        QCOMPARE(m_server.request("GET", pathAndQuery).status, 200);
        {
            // The block closes the file, which puts the offset on disk before the next request.
            QFile offset(m_clockOffset);
            QVERIFY(offset.open(QIODevice::WriteOnly | QIODevice::Truncate));
            offset.write("100000");
        }
        QCOMPARE(m_server.request("GET", pathAndQuery).status, 403);
        // Ends the shift of the clock; otherwise the last request could be refused as expired and
        // not because the recording is gone.
        QFile::remove(m_clockOffset);

        awaitTask(alice.deleteRecording(recording.id));
        QVERIFY(awaitTask(alice.list()).isEmpty());
        // The folder's only recording was deleted just before, so deleting its contents removes
        // none.
        QCOMPARE(awaitTask(alice.deleteFolder(shows.id, true)), 0);
        // The address is within its time again, so 404 here means that the file is missing.
        QCOMPARE(m_server.request("GET", pathAndQuery).status, 404);
    }
};

QTEST_MAIN(TestRecordingsEndToEnd)
#include "tst_recordingsendtoend.moc"
