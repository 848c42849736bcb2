#pragma once

// A DownloadManager that a test drives: it records every task and does nothing until told to start, report
// progress, complete (writing the file) or fail a task.

#include "platform/downloadmanager.h"

#include <QHash>
#include <QList>

#include <memory>

namespace mirelune {

template <class T> class SharedOutcome;

class FakeDownloadManager final : public DownloadManager {
    Q_OBJECT
public:
    explicit FakeDownloadManager(QObject *parent = nullptr);
    ~FakeDownloadManager() override;

    void enqueue(DownloadTask task) override;
    QCoro::Task<DownloadResult> result(QString taskId) override;
    void cancel(const QString &taskId) override;
    DownloadTaskStatus status(const QString &taskId) const override;

    void start(const QString &taskId);
    void progress(const QString &taskId, double fraction);
    // Writes `content` to the task's file and ends the task as complete.
    void complete(const QString &taskId, const QByteArray &content = {});
    void fail(const QString &taskId, const QString &error);

    // Every task enqueued, in order.
    const QList<DownloadTask> &tasks() const { return m_tasks; }
    // Ids of the tasks cancelled, in order.
    const QStringList &cancelled() const { return m_cancelled; }

private:
    void end(const QString &taskId, DownloadResult result);

    QList<DownloadTask> m_tasks;
    QStringList m_cancelled;
    QHash<QString, DownloadTaskStatus> m_status;
    QHash<QString, DownloadResult> m_ended;
    QHash<QString, std::shared_ptr<SharedOutcome<DownloadResult>>> m_waiting;
};

} // namespace mirelune
