/*
 * Moves audio files through staging, upload and retry, and publishes their progress as a list of
 * jobs. enqueue() adds an entry and _stage() copies the file on a worker; _pump() then runs due
 * entries one by one through _run(), which ends in forget(), fail() or waitAndRetry(). A job lives
 * in two places: m_entries drives the work and is what persist() saves, while the state list is
 * what gets shown. The two may differ: a finished job stays only in the state, a dismissed running
 * one only in m_entries. Changes to an entry therefore go along with _update() and persist().
 */
#include "providers/uploadsnotifier.h"

#include "quillet/providers/authproviders.h"

#include "core/clockprovider.h"
#include "core/json.h"
#include "core/logging.h"
#include "models/recording.h"
#include "platform/preferencekeys.h"
#include "platform/preferencesstoreprovider.h"
#include "providers/recordingsproviders.h"
#include "services/recordingsapi.h"
#include "services/uploadfailed.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QSaveFile>
#include <QUuid>

#include <QCoroFuture>

#include <algorithm>
#include <filesystem>

namespace mirelune {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An absent text becomes a JSON null, so the key is still written.
QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue();
}

QJsonValue stationJson(const std::optional<RecordedStation> &station)
{
    if (!station)
        return QJsonValue();
    return QJsonObject{{u"name"_s, station->name},
                       {u"stationuuid"_s, station->stationuuid},
                       {u"codec"_s, station->codec},
                       {u"bitrate"_s, station->bitrate}};
}

// Absent (a queue written before stations were kept) or not an object: none; the file still goes.
std::optional<RecordedStation> stationFromJson(const QJsonObject &item)
{
    const QJsonValue value = item.value(u"station"_s);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    RecordedStation station;
    // Missing fields fall back to empty text and a bitrate of 0, so a partly filled station is
    // still restored.
    station.name = json::optText(o, u"name").value_or(QString());
    station.stationuuid = json::optText(o, u"stationuuid").value_or(QString());
    station.codec = json::optText(o, u"codec").value_or(QString());
    station.bitrate = o.value(u"bitrate"_s).toInt();
    return station;
}

// Copies the content into `target` (a hard link when it is a file on the same file system); answers its size.
// The copy is written under a temporary name and renamed, so a half-written file is never taken as staged.
qint64 stage(const PickedAudio &audio, const QString &target)
{
    // A hard link is a second name for the same data, so it needs no copying and outlives the
    // deletion of the original name. The error_code form reports failure without throwing, and a
    // failed link, for example across file systems, falls through to the copy below.
    if (audio.path) {
        std::error_code error;
        std::filesystem::create_hard_link(QFile::encodeName(*audio.path).toStdString(),
                                          QFile::encodeName(target).toStdString(), error);
        if (!error)
            return QFileInfo(target).size();
    }
    std::unique_ptr<QIODevice> in;
    if (audio.path)
        in = std::make_unique<QFile>(*audio.path);
    else if (audio.open)
        in = audio.open();
    // Reached when the audio has neither a path nor an open function, or when that function
    // returned null.
    if (!in)
        throw AppError(u"Nothing to read"_s);
    // The open function may hand over a device that is already open, as the buffer made in
    // _openable() is; opening it again would fail.
    if (!in->isOpen() && !in->open(QIODevice::ReadOnly))
        throw AppError(in->errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw AppError(out.errorString());
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = in->read(chunk.data(), chunk.size());
        if (got < 0)
            throw AppError(in->errorString());
        if (got == 0 && (in->atEnd() || !in->waitForReadyRead(30000)))
            break;
        if (out.write(chunk.constData(), got) != got)
            throw AppError(out.errorString());
        total += got;
    }
    // An exception thrown before this point destroys the QSaveFile uncommitted, which discards the
    // temporary file and leaves no target.
    if (!out.commit())
        throw AppError(out.errorString());
    return total;
}

// Picks the answers that a repeat cannot change: 404 gives true, 500 and 429 give false. 401 gives
// false too, but _run() handles it separately as a missing sign-in.
bool neverSucceeds(int code)
{
    return code >= 400 && code <= 499 && code != 401 && code != 408 && code != 429;
}

// More than a message: resume() compares a failed job's error with this text to find the jobs that
// waited for a sign-in. Changing it would strand such jobs in queues already saved.
const QString kNotSignedIn = u"Not signed in"_s;

} // namespace

UploadsNotifier::UploadsNotifier(Ref &ref, QString stagingDir)
    : StateOwner<QList<UploadJob>>({}), m_registry(&ref.registry()), m_clock(ref.read(clockProvider)),
      m_preferences(ref.read(preferencesStoreProvider)), m_stagingDir(std::move(stagingDir))
{
    m_stagingPool.setMaxThreadCount(1);
    restore();
}

// The 429 text appears on a job that is still queued, since that code is retried. The text for a
// 401 is replaced in _run().
QString UploadsNotifier::_describe(const UploadFailed &failure)
{
    switch (failure.code()) {
    case 413:
        return u"File is too large (limit 500 MB)"_s;
    case 415:
        return u"Not a supported audio file"_s;
    case 429:
        return u"Too many uploads at once — try again shortly"_s;
    default:
        return u"Upload failed ("_s + QString::number(failure.code()) + u')';
    }
}

// Doubles once for each attempt after the first: 1 gives 5 s, 2 gives 10 s, 4 gives 40 s. At 8 the
// doubling reaches 640 s and is cut to 600 s. The loop stops once the limit is reached, so a large
// count cannot overflow the delay.
std::chrono::milliseconds UploadsNotifier::retryDelay(int attempts)
{
    std::chrono::milliseconds delay = kFirstRetry;
    for (int i = 1; i < attempts && delay < kLongestRetry; ++i)
        delay *= 2;
    return std::min<std::chrono::milliseconds>(delay, kLongestRetry);
}

std::optional<QString> UploadsNotifier::accessToken() const
{
    return storedAccessToken(m_registry);
}

// The pointer goes into m_entries and may dangle once the list is changed. Look the entry up again
// after a wait or a removal.
UploadsNotifier::Entry *UploadsNotifier::find(const QString &id)
{
    for (Entry &entry : m_entries)
        if (entry.job.id == id)
            return &entry;
    return nullptr;
}

// Answers the first entry that may go now, or null. An entry waiting for its retry time is passed
// over, so later files may go before it, whereas one still being staged holds back those behind
// it.
UploadsNotifier::Entry *UploadsNotifier::nextDue()
{
    const QDateTime now = m_clock->now();
    for (Entry &entry : m_entries) {
        // Files go in the order they were queued: nothing overtakes one whose copy is still being made.
        if (entry.staging && !entry.dismissed)
            return nullptr;
        if (!entry.dismissed && entry.job.status == UploadStatus::queued &&
            (!entry.nextAttemptAt || *entry.nextAttemptAt <= now))
            return &entry;
    }
    return nullptr;
}

std::optional<PickedAudio> UploadsNotifier::_openable(const PickedFile &file)
{
    PickedAudio audio;
    audio.name = file.name;
    audio.size = file.size;
    // A path, when the picker gave one, lets staging use a hard link instead of a copy.
    audio.path = file.path;
    // A stream wins over bytes when both are given. A path is kept beside either of them, and
    // stage() then reads from the path and ignores the open function.
    if (file.readStream) {
        audio.open = file.readStream;
    } else if (file.bytes) {
        // The lambda holds its own QByteArray, so the content stays valid after the picked file is
        // gone. The real byte count replaces the size the picker gave.
        const QByteArray bytes = *file.bytes;
        audio.size = bytes.size();
        audio.open = [bytes]() {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(bytes);
            buffer->open(QIODevice::ReadOnly);
            return std::unique_ptr<QIODevice>(std::move(buffer));
        };
    } else if (!file.path) {
        return std::nullopt;
    }
    return audio;
}

int UploadsNotifier::pickAndUpload(const QList<PickedFile> &files)
{
    int queued = 0;
    for (const PickedFile &file : files) {
        if (std::optional<PickedAudio> audio = _openable(file)) {
            enqueue(std::move(*audio));
            ++queued;
        }
    }
    // Counts the files handed to enqueue(). Staging ends later, so a counted file may still fail.
    return queued;
}

QString UploadsNotifier::enqueue(PickedAudio audio, RecordingSource source, std::optional<QDateTime> startedAt,
                                 std::optional<QString> title, std::optional<RecordedStation> station)
{
    UploadJob job;
    job.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    job.filename = audio.name;
    job.totalBytes = audio.size;

    Entry entry;
    entry.job = job;
    entry.metadata.source = source;
    entry.metadata.startedAt = std::move(startedAt);
    entry.metadata.title = std::move(title);
    entry.metadata.station = std::move(station);
    entry.metadata.folderId = m_registry ? m_registry->read(currentFolderProvider) : std::nullopt;
    entry.stagedPath = m_stagingDir + u'/' + job.id;
    entry.staging = true;
    // The entry and its published job must both exist before _stage() starts, because _stage()
    // finds them again by id. Nothing is saved yet: persist() skips entries that are still
    // staging.
    m_entries.append(entry);
    QList<UploadJob> jobs = state();
    jobs.append(job);
    setState(std::move(jobs));
    _stage(job.id, std::move(audio));
    return job.id;
}

QCoro::Task<> UploadsNotifier::_stage(QString id, PickedAudio audio)
{
    const LifeToken life = lifeToken();
    const QString staged = m_stagingDir + u'/' + id;
    const QString dir = m_stagingDir;
    struct Staged {
        qint64 size = -1;
        QString error;
    };
    // A QPromise cannot be copied, so the worker's lambda and this coroutine share it through a
    // pointer. The lambda does not capture `this`, so the copy can run on without touching the
    // notifier's members.
    auto promise = std::make_shared<QPromise<Staged>>();
    QFuture<Staged> future = promise->future();
    promise->start();
    // The audio's open function runs on the worker too: whatever device it makes lives and dies there.
    m_stagingPool.start([promise, audio, staged, dir]() {
        // The size stays -1 unless stage() returns, and that is how the code after the wait
        // recognises a failure. The exception is turned into text here, so the promise is finished
        // on both paths.
        Staged result;
        try {
            if (!QDir().mkpath(dir))
                throw AppError(u"Cannot create "_s + dir);
            result.size = stage(audio, staged);
        } catch (...) {
            result.error = describeException(std::current_exception()).message;
            QFile::remove(staged);
        }
        promise->addResult(result);
        promise->finish();
    });
    const Staged result = co_await future;
    if (!life)
        co_return;
    Entry *entry = find(id);
    if (!entry)
        co_return;
    entry->staging = false;
    if (result.size < 0) {
        // Not staged: the file stays wherever it was and its clean-up does not run.
        qCDebug(lcRecordings).noquote() << u"upload failed: "_s + result.error;
        // Nothing staged to retry from: the row shows the failure until dismissed.
        m_entries.removeIf([&id](const Entry &e) { return e.job.id == id; });
        // Changes just the published row, as the entry is gone. retry() finds no entry for this
        // job and does nothing.
        _update(id, [](const UploadJob &job) {
            return job.copyWith({.bytesSent = 0, .error = u"Upload failed"_s, .status = UploadStatus::failed});
        });
        startPump();
        co_return;
    }
    // Runs before the check for dismissal: the content is staged by now, so the source can be
    // cleaned up even if the job is no longer wanted.
    if (audio.cleanup)
        audio.cleanup();
    if (entry->dismissed) {
        forget(id);
        startPump();
        co_return;
    }
    // The measured size replaces the announced one, since _run() passes this number on as the
    // length of the upload.
    entry->job.totalBytes = result.size;
    _update(id, [size = result.size](const UploadJob &job) {
        UploadJob sized = job;
        sized.totalBytes = size;
        return sized;
    });
    // The job is saved here for the first time, now that its staged copy exists and restore()
    // could find it.
    persist();
    startPump();
}

void UploadsNotifier::dismiss(const QString &id)
{
    // Drops the timer that would dismiss a finished job later.
    m_lingers.remove(id);
    QList<UploadJob> jobs = state();
    jobs.removeIf([&id](const UploadJob &job) { return job.id == id; });
    setState(std::move(jobs));
    Entry *entry = find(id);
    if (!entry)
        return;
    if (entry->job.status == UploadStatus::uploading || entry->staging) {
        // The running upload (or copy) ends on its own; its staged copy goes then.
        entry->dismissed = true;
        // persist() leaves out dismissed entries, so the job does not come back at the next start.
        persist();
        return;
    }
    forget(id);
}

void UploadsNotifier::retry(const QString &id)
{
    Entry *entry = find(id);
    if (!entry || entry->job.status != UploadStatus::failed)
        return;
    // Starting the count again brings the next delay back to 5 s instead of continuing from the
    // earlier failures.
    entry->attempts = 0;
    entry->nextAttemptAt.reset();
    entry->job =
        entry->job.copyWith({.bytesSent = 0, .error = std::optional<QString>(), .status = UploadStatus::queued});
    _update(id, [job = entry->job](const UploadJob &) { return job; });
    persist();
    startPump();
}

void UploadsNotifier::resume()
{
    for (Entry &entry : m_entries) {
        // The error text is saved with the queue, so jobs that failed for lack of a sign-in are
        // recognised after a restart too. Other failed jobs wait for retry().
        if (entry.job.status == UploadStatus::failed && entry.job.error == kNotSignedIn) {
            entry.job = entry.job.copyWith({.error = std::optional<QString>(), .status = UploadStatus::queued});
            _update(entry.job.id, [job = entry.job](const UploadJob &) { return job; });
        }
    }
    persist();
    startPump();
}

void UploadsNotifier::networkReturned()
{
    // Clears the waiting times but keeps the attempt counts: after three failures, another one
    // leads to a wait of 40 s, not 5 s.
    for (Entry &entry : m_entries)
        entry.nextAttemptAt.reset();
    m_retryTimer.cancel();
    startPump();
}

void UploadsNotifier::startPump()
{
    // Started without waiting; the pump keeps itself going.
    _pump();
}

QCoro::Task<> UploadsNotifier::_pump()
{
    // One pump at a time keeps uploads from overlapping. A call made while it runs may return at
    // once, because the loop asks nextDue() again after each upload and so picks up new jobs.
    if (m_running)
        co_return;
    m_running = true;
    const LifeToken life = lifeToken();
    while (life) {
        Entry *entry = nextDue();
        if (!entry)
            break;
        QCoro::Task<> running = _run(entry->job.id);
        co_await std::move(running);
    }
    // If the notifier is gone, m_running is gone with it and must not be written.
    if (!life)
        co_return;
    m_running = false;
    scheduleRetry();
}

void UploadsNotifier::scheduleRetry()
{
    // Looks for the soonest retry time among queued jobs. Those without a time need no timer: they
    // are due already or held behind a copy, and _stage() starts the pump when that copy ends.
    std::optional<QDateTime> earliest;
    for (const Entry &entry : m_entries)
        if (!entry.dismissed && entry.job.status == UploadStatus::queued && entry.nextAttemptAt &&
            (!earliest || *entry.nextAttemptAt < *earliest))
            earliest = entry.nextAttemptAt;
    if (!earliest) {
        m_retryTimer.cancel();
        return;
    }
    // A retry time that has already passed would give a negative wait, so it is raised to 0.
    const qint64 wait = std::max<qint64>(0, m_clock->now().msecsTo(*earliest));
    m_retryTimer = m_clock->singleShot(std::chrono::milliseconds(wait), [this]() { startPump(); });
}

QCoro::Task<> UploadsNotifier::_run(QString id)
{
    const LifeToken life = lifeToken();
    Entry *entry = find(id);
    if (!entry)
        co_return;
    // The token decides whether to try at all; it is not passed to uploadStream().
    const std::optional<QString> token = accessToken();
    if (!token) {
        fail(id, kNotSignedIn);
        co_return;
    }
    entry->job = entry->job.copyWith({.bytesSent = 0, .status = UploadStatus::uploading});
    _update(id, [job = entry->job](const UploadJob &) { return job; });
    // Saved as uploading, which restore() turns back into queued if the program ends before the
    // upload does.
    persist();

    Recording recording;
    recording.id = id;
    recording.trackTitle = entry->metadata.title.value_or(QString());
    // Without a given start time, the moment of this attempt is used.
    recording.startedAt = entry->metadata.startedAt.value_or(m_clock->now());
    recording.fileSize = entry->job.totalBytes;
    recording.source = entry->metadata.source;
    recording.originalFilename = entry->job.filename;
    recording.folderId = entry->metadata.folderId;
    if (const std::optional<RecordedStation> &station = entry->metadata.station) {
        recording.stationName = station->name;
        recording.stationuuid = station->stationuuid;
        recording.codec = station->codec;
        recording.bitrate = station->bitrate;
    }
    const QString stagedPath = entry->stagedPath;
    const qint64 total = entry->job.totalBytes;
    const QString filename = entry->job.filename;
    const std::shared_ptr<RecordingsApi> api = m_registry->read(recordingsApiProvider);

    // A staged copy that cannot be read will not become readable by waiting.
    auto file = std::make_shared<QFile>(stagedPath);
    if (!file->open(QIODevice::ReadOnly)) {
        qCDebug(lcRecordings).noquote() << u"upload failed: "_s + file->errorString();
        fail(id, u"Upload failed"_s);
        co_return;
    }
    // Starts as interrupted, so an exception other than UploadFailed, such as a lost connection,
    // leads to a retry.
    enum class Outcome { stored, refused, interrupted } outcome = Outcome::interrupted;
    QString error;
    try {
        // Changes the published job alone and does not save it. The life token guards against a
        // report that arrives after the notifier is destroyed.
        auto progress = [this, life, id](qint64 sent) {
            if (life)
                _update(id, [sent](const UploadJob &job) { return job.copyWith({.bytesSent = sent}); });
        };
        QCoro::Task<Recording> uploading = api->uploadStream(recording, file, total, filename, progress);
        co_await std::move(uploading);
        outcome = Outcome::stored;
    } catch (const UploadFailed &failure) {
        error = _describe(failure);
        outcome = neverSucceeds(failure.code()) ? Outcome::refused : Outcome::interrupted;
        // neverSucceeds() does not cover 401, so the outcome is interrupted here. The error text
        // then sends the job to fail() below, where it waits for resume() instead of the timer.
        if (failure.code() == 401)
            error = kNotSignedIn;
    } catch (...) {
        qCDebug(lcRecordings).noquote() << u"upload failed: "_s + describeException(std::current_exception()).message;
        error = u"Upload failed"_s;
    }
    if (!life)
        co_return;
    // The list may have changed during the upload, so the earlier pointer is no longer valid.
    entry = find(id);
    if (!entry)
        co_return;
    // Read now because forget() removes the entry that holds the flag.
    const bool dismissed = entry->dismissed;

    if (outcome == Outcome::stored) {
        // The backend holds the recording now: the staged copy has done its work.
        forget(id);
        // Has no effect on a dismissed job, whose row has already left the list.
        _update(id, [](const UploadJob &job) {
            return job.copyWith(
                {.bytesSent = job.totalBytes, .error = std::optional<QString>(), .status = UploadStatus::done});
        });
        // forget() has already saved the queue without this job, so a program end during the
        // reload does not send the file again.
        if (m_registry) {
            QCoro::Task<> reloading = m_registry->owner(recordingsLibraryProvider)->load();
            co_await std::move(reloading);
        }
        if (life && !dismissed)
            m_lingers.insert(id, std::make_shared<TimerHandle>(m_clock->singleShot(kDoneLinger, [this, id]() {
                                 // Copied first: dismiss drops the timer that runs this callback.
                                 const QString doneId = id;
                                 if (!m_registry)
                                     return;
                                 // Queued so that dismiss() runs after this callback has returned;
                                 // it destroys the timer the callback belongs to. The new life
                                 // token covers the time until the queued call runs.
                                 QMetaObject::invokeMethod(
                                     m_registry.data(),
                                     [this, doneId, life = lifeToken()]() {
                                         if (life)
                                             dismiss(doneId);
                                     },
                                     Qt::QueuedConnection);
                             })));
        co_return;
    }
    if (dismissed) {
        forget(id);
        co_return;
    }
    if (outcome == Outcome::refused || error == kNotSignedIn)
        fail(id, error);
    else
        waitAndRetry(id, error);
}

void UploadsNotifier::waitAndRetry(const QString &id, const QString &error)
{
    Entry *entry = find(id);
    if (!entry)
        return;
    // Counted before the delay is worked out, so the first failure passes 1 and waits 5 s. The
    // pump's scheduleRetry() sets the timer once no entry is due.
    ++entry->attempts;
    entry->nextAttemptAt = m_clock->now().addMSecs(retryDelay(entry->attempts).count());
    entry->job = entry->job.copyWith({.bytesSent = 0, .error = error, .status = UploadStatus::queued});
    _update(id, [job = entry->job](const UploadJob &) { return job; });
    persist();
}

void UploadsNotifier::fail(const QString &id, const QString &error)
{
    Entry *entry = find(id);
    if (!entry)
        return;
    // The entry and its staged copy stay, so retry() and resume() have something to send.
    entry->job = entry->job.copyWith({.bytesSent = 0, .error = error, .status = UploadStatus::failed});
    _update(id, [job = entry->job](const UploadJob &) { return job; });
    persist();
}

void UploadsNotifier::forget(const QString &id)
{
    Entry *entry = find(id);
    if (!entry)
        return;
    // A copy that cannot be deleted is logged and the entry is dropped anyway, so it does not hold
    // up the queue.
    if (QFile::exists(entry->stagedPath) && !QFile::remove(entry->stagedPath))
        qCDebug(lcRecordings).noquote() << u"Failed to delete staged upload: "_s + entry->stagedPath;
    m_entries.removeIf([&id](const Entry &e) { return e.job.id == id; });
    persist();
}

void UploadsNotifier::_update(const QString &id, const std::function<UploadJob(const UploadJob &)> &change)
{
    QList<UploadJob> jobs = state();
    bool found = false;
    for (UploadJob &job : jobs) {
        if (job.id == id) {
            job = change(job);
            found = true;
        }
    }
    // Without a matching row nothing is published, so listeners get no needless change.
    if (found)
        setState(std::move(jobs));
}

void UploadsNotifier::persist()
{
    QJsonArray items;
    for (const Entry &e : m_entries) {
        // A copy still being made is not yet worth restoring.
        if (e.dismissed || e.staging)
            continue;
        items.append(QJsonObject{
            {u"id"_s, e.job.id},
            {u"filename"_s, e.job.filename},
            {u"totalBytes"_s, e.job.totalBytes},
            {u"status"_s, uploadStatusName(e.job.status)},
            {u"error"_s, optionalText(e.job.error)},
            {u"stagedPath"_s, e.stagedPath},
            {u"source"_s, recordingSourceName(e.metadata.source)},
            {u"title"_s, optionalText(e.metadata.title)},
            {u"startedAt"_s,
             e.metadata.startedAt ? QJsonValue(recordingTimeText(*e.metadata.startedAt)) : QJsonValue()},
            {u"folderId"_s, optionalText(e.metadata.folderId)},
            {u"station"_s, stationJson(e.metadata.station)},
            {u"attempts"_s, e.attempts},
            {u"nextAttemptAt"_s, e.nextAttemptAt ? QJsonValue(json::timeText(*e.nextAttemptAt)) : QJsonValue()},
        });
    }
    try {
        // An empty queue removes the key instead of storing an empty array.
        if (items.isEmpty())
            m_preferences->unset(pref::uploadsQueue);
        else
            m_preferences->set(pref::uploadsQueue,
                               QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact)));
        m_preferences->sync();
    } catch (const AppError &error) {
        // A failed save does not stop the uploads: the queue goes on in memory, and the next
        // persist() writes it whole.
        qCDebug(lcRecordings).noquote() << u"Failed to save the upload queue: "_s + error.message();
    }
}

void UploadsNotifier::restore()
{
    std::optional<QString> text;
    try {
        text = m_preferences->find(pref::uploadsQueue);
    } catch (const AppError &error) {
        qCDebug(lcRecordings).noquote() << u"Failed to read the upload queue: "_s + error.message();
    }
    if (!text)
        return;
    QList<UploadJob> jobs;
    try {
        const QJsonArray items = json::parseArray(text->toUtf8());
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject o = json::elementObject(items, i);
            Entry e;
            e.job.id = json::text(o, u"id");
            e.job.filename = json::text(o, u"filename");
            e.job.totalBytes = json::integer(o, u"totalBytes");
            e.job.status = uploadStatusFromName(json::text(o, u"status"));
            e.job.error = json::optText(o, u"error");
            e.stagedPath = json::text(o, u"stagedPath");
            e.metadata.source = recordingSourceFromName(json::text(o, u"source"));
            e.metadata.title = json::optText(o, u"title");
            e.metadata.startedAt = json::optTime(o, u"startedAt");
            e.metadata.folderId = json::optText(o, u"folderId");
            e.metadata.station = stationFromJson(o);
            e.attempts = static_cast<int>(json::integer(o, u"attempts"));
            e.nextAttemptAt = json::optTime(o, u"nextAttemptAt");
            // Without its staged copy there is nothing to send, so the item is dropped from both
            // lists.
            if (e.job.id.isEmpty() || !QFile::exists(e.stagedPath)) {
                qCDebug(lcRecordings).noquote() << u"Staged upload is gone: "_s + e.job.filename;
                continue;
            }
            // An upload cut off by the end of the program goes again.
            if (e.job.status == UploadStatus::uploading || e.job.status == UploadStatus::done)
                e.job.status = UploadStatus::queued;
            m_entries.append(e);
            jobs.append(e.job);
        }
    } catch (const AppError &error) {
        // Items read before the error are kept, as they are already in both lists; the bad item
        // and those after it are not restored.
        qCDebug(lcRecordings).noquote() << u"Failed to read the upload queue: "_s + error.message();
    }
    setState(std::move(jobs));
}

} // namespace mirelune
