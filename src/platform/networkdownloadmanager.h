#pragma once

#include "platform/downloadmanager.h"

#include <QHash>

#include <chrono>
#include <map>
#include <memory>

class QNetworkAccessManager;

namespace mirelune {

class Clock;

// The download manager on QNetworkAccessManager. A task writes to "<file>.part" next to its file and renames it
// when complete. Beside the partial file it keeps the response's validator (ETag, else Last-Modified), so a later
// attempt, in this run or the next, asks only for the rest ("Range" with "If-Range"); a server whose file changed
// answers with the whole new file, which replaces the partial one. Only the composition root makes one.
class NetworkDownloadManager final : public DownloadManager {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkDownloadManager)
public:
    static constexpr int kParallel = 3;
    // A request that receives nothing for this long counts as a dropped connection.
    static constexpr std::chrono::seconds kIdleTimeout{30};

    explicit NetworkDownloadManager(std::shared_ptr<Clock> clock, int parallel = kParallel, QObject *parent = nullptr);
    ~NetworkDownloadManager() override;

    void enqueue(DownloadTask task) override;
    QCoro::Task<DownloadResult> result(QString taskId) override;
    void cancel(const QString &taskId) override;
    DownloadTaskStatus status(const QString &taskId) const override;

    // The wait before the retry that follows failed attempt `attempt` (1 for the first).
    static std::chrono::milliseconds retryDelay(int attempt);
    static QString partialPath(const DownloadTask &task);
    static QString validatorPath(const DownloadTask &task);

private:
    struct Job;

    void pump();
    void startAttempt(Job &job, bool restart = false);
    enum class Body { file, notFile, restart, unwritable };

    void onData(Job &job);
    Body beginBody(Job &job);
    void drop(Job &job);
    void failWriting(Job &job);
    void onFinished(Job &job);
    void restartWhole(Job &job, const QString &error);
    void retryOrFail(Job &job, const QString &error);
    void finish(const QString &taskId, DownloadTaskStatus status, const QString &error);
    void setStatus(Job &job, DownloadTaskStatus status);
    int running() const;

    std::shared_ptr<Clock> m_clock;
    int m_parallel;
    QNetworkAccessManager *m_network;
    // Tasks that have not ended, by id; `m_order` keeps the order they were queued in.
    std::map<QString, std::unique_ptr<Job>> m_jobs;
    QList<QString> m_order;
    QHash<QString, DownloadResult> m_ended;
};

} // namespace mirelune
