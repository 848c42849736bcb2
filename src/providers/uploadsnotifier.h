#pragma once

#include "core/clock.h"
#include "core/stateowner.h"
#include "models/recordingsource.h"
#include "models/uploadjob.h"

#include <QDateTime>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QPointer>
#include <QThreadPool>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirelune {

class PreferencesStore;
class Ref;
class ServiceRegistry;
class UploadFailed;

// A file the user chose (or a microphone recording) to add to the library.
struct PickedAudio {
    QString name;
    qint64 size = 0;
    // Opens the content for reading; used when there is no path.
    std::function<std::unique_ptr<QIODevice>()> open;
    // The content as a file on disk, staged by a hard link when the file system allows.
    std::optional<QString> path = std::nullopt;
    // Runs once the content is safely staged (a microphone recording deletes its temporary file).
    std::function<void()> cleanup;
};

// One file as a file picker gives it: a name, a size, and a read stream, the bytes in memory or a path.
struct PickedFile {
    QString name;
    qint64 size = 0;
    std::function<std::unique_ptr<QIODevice>()> readStream = nullptr;
    std::optional<QByteArray> bytes = std::nullopt;
    std::optional<QString> path = std::nullopt;
};

// The station a recorded segment came from, as the recorder noted it.
struct RecordedStation {
    QString name;
    QString stationuuid;
    QString codec;
    int bitrate = 0;
};

// What goes with a queued file into its recording.
struct UploadMetadata {
    RecordingSource source = RecordingSource::upload;
    std::optional<QString> title = std::nullopt;
    std::optional<QDateTime> startedAt = std::nullopt;
    // The folder open when the file was queued.
    std::optional<QString> folderId = std::nullopt;
    // None for a picked file; queues written before stations were kept have none either.
    std::optional<RecordedStation> station = std::nullopt;
};

// The upload queue: files go one at a time, in order, into the recordings library.
//
// No file is lost on the way: each is first copied (or hard-linked) into the staging folder, on a worker thread so
// that the window never waits for a large copy, and the queue is written to the preferences under "uploads.queue". The
// staged copy is deleted only once the backend answered with the stored record. Network failures, 5xx, 408 and 429 are
// retried with a growing delay (5 s doubling to 10 min), at the next start and at once when the network returns; the
// job shows "queued" with the last error meanwhile. Other 4xx answers can never succeed: the job becomes "failed" and
// its staged copy stays until the user retries or dismisses it. Every upload carries its job id as the recording id and
// as the "Idempotency-Key" header, so a retry of an upload the backend already stored cannot make a second recording.
class UploadsNotifier final : public StateOwner<QList<UploadJob>> {
public:
    static constexpr std::chrono::seconds kDoneLinger{4};
    static constexpr std::chrono::seconds kFirstRetry{5};
    static constexpr std::chrono::minutes kLongestRetry{10};

    // Restores the persisted queue; nothing is sent before `resume`.
    UploadsNotifier(Ref &ref, QString stagingDir);

    // Queues every usable file the picker gave (the picker itself belongs to the screen); answers how many.
    int pickAndUpload(const QList<PickedFile> &files);
    // The file as something to upload: its read stream, else its bytes, else its path; none without any.
    static std::optional<PickedAudio> _openable(const PickedFile &file);
    // Stages the file, queues it and starts the pump. Answers the job id.
    QString enqueue(PickedAudio audio, RecordingSource source = RecordingSource::upload,
                    std::optional<QDateTime> startedAt = std::nullopt, std::optional<QString> title = std::nullopt,
                    std::optional<RecordedStation> station = std::nullopt);
    // Removes the job from the list. A waiting or failed job's staged copy is deleted (the user let it go); a
    // running upload continues, unseen.
    void dismiss(const QString &id);
    // Queues a failed job again.
    void retry(const QString &id);
    // Starts the queue: restored jobs, and the ones that waited for a sign-in.
    void resume();
    // Jobs that wait for a retry go at once.
    void networkReturned();

    static QString _describe(const UploadFailed &failure);
    static std::chrono::milliseconds retryDelay(int attempts);

private:
    struct Entry {
        UploadJob job;
        UploadMetadata metadata;
        QString stagedPath;
        int attempts = 0;
        std::optional<QDateTime> nextAttemptAt = std::nullopt;
        bool dismissed = false;
        // The copy into the staging folder is still being made; the pump waits for it to keep the order.
        bool staging = false;
    };

    // Copies (or links) the file into the staging folder on a worker thread, then queues it for the pump.
    QCoro::Task<> _stage(QString id, PickedAudio audio);

    QCoro::Task<> _pump();
    QCoro::Task<> _run(QString id);
    void startPump();
    // Publishes the job's new form in place; a dismissed job stays out of the list.
    void _update(const QString &id, const std::function<UploadJob(const UploadJob &)> &change);
    Entry *find(const QString &id);
    Entry *nextDue();
    void waitAndRetry(const QString &id, const QString &error);
    void fail(const QString &id, const QString &error);
    void forget(const QString &id);
    void scheduleRetry();
    void persist();
    void restore();
    std::optional<QString> accessToken() const;

    QPointer<ServiceRegistry> m_registry;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<PreferencesStore> m_preferences;
    QString m_stagingDir;
    QList<Entry> m_entries;
    bool m_running = false;
    TimerHandle m_retryTimer;
    QHash<QString, std::shared_ptr<TimerHandle>> m_lingers;
    // One copy at a time, off the UI thread: a file of hundreds of megabytes must not freeze the window.
    QThreadPool m_stagingPool;
};

} // namespace mirelune
