#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <utility>

namespace mirelune {

// Where a download task is. The first two are passing; the others are final.
enum class DownloadTaskStatus { enqueued, running, complete, failed, cancelled, notFound };

// One file to fetch in the background.
struct DownloadTask {
    // Names the task for status, progress, result and cancel; one task per id at a time.
    QString taskId;
    QUrl url;
    // Sent with every request of the task (authentication, for example); never to another origin.
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Absolute; created when missing.
    QString directory;
    QString fileName;
    // A label that travels with the task (for example "recording-downloads").
    QString group;
    // Further attempts after a dropped connection or a server error, each resuming where the last stopped.
    int retries = 0;

    // Where the finished file is.
    QString filePath() const { return directory + QLatin1Char('/') + fileName; }
};

// How a task ended.
struct DownloadResult {
    DownloadTaskStatus status = DownloadTaskStatus::notFound;
    // Why a failed task failed; empty otherwise.
    QString error;
};

// Fetches files in the background, a few at a time, straight to disk: nothing holds a whole file in memory, and a
// file appears under its name only once complete. Signals are emitted on the thread that owns the manager.
class DownloadManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DownloadManager() override = default;

    // Queues the task; it starts when a place is free. Throws AppError when a task with this id has not ended.
    virtual void enqueue(DownloadTask task) = 0;
    // Completes once the task has ended (at once when it already has); notFound for an id that has no task.
    virtual QCoro::Task<DownloadResult> result(QString taskId) = 0;
    // Ends a task that has not ended as cancelled and removes what it had written; nothing otherwise.
    virtual void cancel(const QString &taskId) = 0;
    // enqueued or running for a task that has not ended, its final status for one that has, notFound otherwise.
    virtual DownloadTaskStatus status(const QString &taskId) const = 0;

Q_SIGNALS:
    void statusChanged(const QString &taskId, mirelune::DownloadTaskStatus status);
    // 0.0 to 1.0 of the whole file, reported while the size is known.
    void progressChanged(const QString &taskId, double progress);
};

} // namespace mirelune
