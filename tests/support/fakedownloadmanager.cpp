/*
 * Keeps downloads as bookkeeping that a test moves forward by hand. A task is live while m_status
 * holds its id, and m_waiting then holds the outcome that result() waits on. cancel(), complete()
 * and fail() go through end(), which moves the id to m_ended and settles that outcome. An id that
 * has ended may be queued again, while a live one is rejected with an AppError.
 */
#include "support/fakedownloadmanager.h"

#include "core/apperror.h"
#include "core/singleflight.h"

#include <QDir>
#include <QFile>

namespace mirelune {

FakeDownloadManager::FakeDownloadManager(QObject *parent) : DownloadManager(parent) {}

FakeDownloadManager::~FakeDownloadManager() = default;

void FakeDownloadManager::enqueue(DownloadTask task)
{
    if (m_status.contains(task.taskId))
        throw AppError(QStringLiteral("download \"%1\" is already queued").arg(task.taskId));
    // Copied first, because the task is moved into the list below and the id is still needed after
    // that.
    const QString id = task.taskId;
    // Drops the result of an earlier run, so an id is not live and ended at once.
    m_ended.remove(id);
    m_tasks.append(std::move(task));
    m_status.insert(id, DownloadTaskStatus::enqueued);
    m_waiting.insert(id, std::make_shared<SharedOutcome<DownloadResult>>());
    Q_EMIT statusChanged(id, DownloadTaskStatus::enqueued);
}

QCoro::Task<DownloadResult> FakeDownloadManager::result(QString taskId)
{
    // A live task has an outcome to wait on; an ended one answers at once from m_ended, and an
    // unknown id gives notFound.
    const std::shared_ptr<SharedOutcome<DownloadResult>> outcome = m_waiting.value(taskId);
    if (!outcome)
        co_return m_ended.value(taskId, DownloadResult{DownloadTaskStatus::notFound, {}});
    QCoro::Task<DownloadResult> waiting = outcome->wait(outcome);
    co_return co_await std::move(waiting);
}

void FakeDownloadManager::cancel(const QString &taskId)
{
    if (!m_status.contains(taskId))
        return;
    m_cancelled.append(taskId);
    end(taskId, {DownloadTaskStatus::cancelled, {}});
}

DownloadTaskStatus FakeDownloadManager::status(const QString &taskId) const
{
    if (m_status.contains(taskId))
        return m_status.value(taskId);
    return m_ended.value(taskId, DownloadResult{DownloadTaskStatus::notFound, {}}).status;
}

void FakeDownloadManager::start(const QString &taskId)
{
    if (!m_status.contains(taskId))
        return;
    m_status.insert(taskId, DownloadTaskStatus::running);
    Q_EMIT statusChanged(taskId, DownloadTaskStatus::running);
}

void FakeDownloadManager::progress(const QString &taskId, double fraction)
{
    if (m_status.contains(taskId))
        Q_EMIT progressChanged(taskId, fraction);
}

void FakeDownloadManager::complete(const QString &taskId, const QByteArray &content)
{
    // The file is written before end() runs, so code woken by the result can already read it.
    for (const DownloadTask &task : std::as_const(m_tasks)) {
        if (task.taskId != taskId)
            continue;
        QDir().mkpath(task.directory);
        QFile file(task.filePath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }
    Q_EMIT progressChanged(taskId, 1.0);
    end(taskId, {DownloadTaskStatus::complete, {}});
}

void FakeDownloadManager::fail(const QString &taskId, const QString &error)
{
    end(taskId, {DownloadTaskStatus::failed, error});
}

void FakeDownloadManager::end(const QString &taskId, DownloadResult result)
{
    // The first ending wins: after cancel("a"), a later fail("a", ...) leaves the status at
    // cancelled.
    if (!m_status.contains(taskId))
        return;
    m_status.remove(taskId);
    m_ended.insert(taskId, result);
    // Taken out before the signal. A slot may queue the same id again, and the new outcome it
    // creates is then not settled with this old result.
    const std::shared_ptr<SharedOutcome<DownloadResult>> outcome = m_waiting.take(taskId);
    Q_EMIT statusChanged(taskId, result.status);
    if (outcome)
        outcome->setValue(result);
}

} // namespace mirelune
