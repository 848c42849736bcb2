#include "platform/networkdownloadmanager.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "core/singleflight.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

namespace mirelune {

namespace {

constexpr qint64 kReadBuffer = 256 * 1024;

QString readValidator(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).trimmed();
}

// The validator that lets a later request ask for the rest of the same file: the ETag, else Last-Modified.
QByteArray validatorOf(const QNetworkReply &reply)
{
    const QByteArray etag = reply.rawHeader("ETag").trimmed();
    // A weak tag never matches If-Range, so it cannot resume anything.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return reply.rawHeader("Last-Modified").trimmed();
}

// "bytes 100-999/1000" as (first byte, total); total -1 when the server gives "*".
std::optional<std::pair<qint64, qint64>> parseContentRange(const QByteArray &value)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value.trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 first = match.captured(1).toLongLong();
    const qint64 total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    return std::make_pair(first, total);
}

void removeQuietly(const QString &path)
{
    if (QFile::exists(path))
        QFile::remove(path);
}

void discardPartial(const DownloadTask &task)
{
    removeQuietly(NetworkDownloadManager::partialPath(task));
    removeQuietly(NetworkDownloadManager::validatorPath(task));
}

} // namespace

struct NetworkDownloadManager::Job {
    DownloadTask task;
    DownloadTaskStatus status = DownloadTaskStatus::enqueued;
    std::shared_ptr<SharedOutcome<DownloadResult>> outcome = std::make_shared<SharedOutcome<DownloadResult>>();
    // Attempts made so far, the running one included.
    int attempt = 0;
    QPointer<QNetworkReply> reply;
    QFile partial;
    // Bytes on disk when the running attempt started, and asked for with Range.
    qint64 offset = 0;
    qint64 written = 0;
    qint64 total = -1;
    bool bodyStarted = false;
    // The running attempt is already such a new start.
    bool restarted = false;
    TimerHandle retry;
};

NetworkDownloadManager::NetworkDownloadManager(std::shared_ptr<Clock> clock, int parallel, QObject *parent)
    : DownloadManager(parent), m_clock(std::move(clock)), m_parallel(std::max(1, parallel)),
      m_network(new QNetworkAccessManager(this))
{}

NetworkDownloadManager::~NetworkDownloadManager()
{
    // Partial files stay for the next run; only the transfers end.
    for (auto &[id, job] : m_jobs)
        drop(*job);
}

std::chrono::milliseconds NetworkDownloadManager::retryDelay(int attempt)
{
    return std::chrono::seconds(std::min(30, 1 << std::min(attempt - 1, 5)));
}

QString NetworkDownloadManager::partialPath(const DownloadTask &task)
{
    return task.filePath() + QStringLiteral(".part");
}

QString NetworkDownloadManager::validatorPath(const DownloadTask &task)
{
    return task.filePath() + QStringLiteral(".part.validator");
}

void NetworkDownloadManager::enqueue(DownloadTask task)
{
    if (task.taskId.isEmpty())
        throw AppError(QStringLiteral("a download task needs an id"));
    if (m_jobs.count(task.taskId))
        throw AppError(QStringLiteral("download \"%1\" is already queued").arg(task.taskId));
    m_ended.remove(task.taskId);
    auto job = std::make_unique<Job>();
    job->task = std::move(task);
    const QString id = job->task.taskId;
    m_jobs.emplace(id, std::move(job));
    m_order.append(id);
    Q_EMIT statusChanged(id, DownloadTaskStatus::enqueued);
    pump();
}

QCoro::Task<DownloadResult> NetworkDownloadManager::result(QString taskId)
{
    const auto it = m_jobs.find(taskId);
    if (it == m_jobs.end())
        co_return m_ended.value(taskId, DownloadResult{DownloadTaskStatus::notFound, {}});
    const std::shared_ptr<SharedOutcome<DownloadResult>> outcome = it->second->outcome;
    QCoro::Task<DownloadResult> waiting = outcome->wait(outcome);
    co_return co_await std::move(waiting);
}

void NetworkDownloadManager::cancel(const QString &taskId)
{
    const auto it = m_jobs.find(taskId);
    if (it == m_jobs.end())
        return;
    Job &job = *it->second;
    drop(job);
    discardPartial(job.task);
    finish(taskId, DownloadTaskStatus::cancelled, {});
}

DownloadTaskStatus NetworkDownloadManager::status(const QString &taskId) const
{
    const auto it = m_jobs.find(taskId);
    if (it != m_jobs.end())
        return it->second->status;
    return m_ended.value(taskId, DownloadResult{DownloadTaskStatus::notFound, {}}).status;
}

int NetworkDownloadManager::running() const
{
    int count = 0;
    for (const auto &[id, job] : m_jobs)
        if (job->status == DownloadTaskStatus::running)
            ++count;
    return count;
}

void NetworkDownloadManager::setStatus(Job &job, DownloadTaskStatus status)
{
    if (job.status == status)
        return;
    job.status = status;
    Q_EMIT statusChanged(job.task.taskId, status);
}

void NetworkDownloadManager::pump()
{
    for (const QString &id : QList<QString>(m_order)) {
        if (running() >= m_parallel)
            return;
        const auto it = m_jobs.find(id);
        if (it != m_jobs.end() && it->second->status == DownloadTaskStatus::enqueued) {
            setStatus(*it->second, DownloadTaskStatus::running);
            startAttempt(*it->second);
        }
    }
}

void NetworkDownloadManager::startAttempt(Job &job, bool restart)
{
    const DownloadTask &task = job.task;
    if (!restart)
        ++job.attempt;
    job.restarted = restart;
    job.bodyStarted = false;
    job.written = 0;
    job.total = -1;
    if (!QDir().mkpath(task.directory)) {
        finish(task.taskId, DownloadTaskStatus::failed,
               QStringLiteral("Could not create the folder ") + task.directory);
        return;
    }
    const QString partPath = partialPath(task);
    const QString validator = readValidator(validatorPath(task));
    const qint64 onDisk = QFileInfo(partPath).size();
    // Without a validator there is no telling whether the rest would belong to the same file.
    job.offset = (!validator.isEmpty() && QFile::exists(partPath)) ? onDisk : 0;

    QNetworkRequest request(task.url);
    for (const auto &[name, value] : task.headers)
        request.setRawHeader(name, value);
    // Headers a caller gives (credentials among them) never follow a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, task.headers.isEmpty()
                                                                       ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                       : QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kIdleTimeout).count()));
    if (job.offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(job.offset) + '-');
        request.setRawHeader("If-Range", validator.toLatin1());
    }
    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(kReadBuffer);
    job.reply = reply;
    const QString id = task.taskId;
    connect(reply, &QNetworkReply::readyRead, this, [this, id]() {
        if (const auto it = m_jobs.find(id); it != m_jobs.end())
            onData(*it->second);
    });
    connect(reply, &QNetworkReply::finished, this, [this, id, reply]() {
        reply->deleteLater();
        if (const auto it = m_jobs.find(id); it != m_jobs.end() && it->second->reply == reply)
            onFinished(*it->second);
    });
}

// Decides, on the first bytes of an answer, whether they continue the partial file, replace it, or are no file.
NetworkDownloadManager::Body NetworkDownloadManager::beginBody(Job &job)
{
    QNetworkReply &reply = *job.reply;
    const int code = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString partPath = partialPath(job.task);
    job.partial.setFileName(partPath);
    if (code == 206) {
        const auto range = parseContentRange(reply.rawHeader("Content-Range"));
        // Not the rest that was asked for: once more from the first byte.
        if (job.offset == 0 || !range || range->first != job.offset)
            return Body::restart;
        job.total = range->second;
        if (!job.partial.open(QIODevice::WriteOnly | QIODevice::Append))
            return Body::unwritable;
    } else if (code == 200) {
        // The whole file: a partial one from before belonged to another version, or was never resumable.
        job.offset = 0;
        bool ok = false;
        const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        job.total = ok ? length : -1;
        if (!job.partial.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return Body::unwritable;
        const QByteArray validator = validatorOf(reply);
        QFile validatorFile(validatorPath(job.task));
        if (validator.isEmpty() || !validatorFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            validatorFile.write(validator) != validator.size())
            removeQuietly(validatorPath(job.task));
    } else {
        // An error answer: its body is not the file, and onFinished reports it.
        return Body::notFile;
    }
    job.bodyStarted = true;
    return Body::file;
}

// Ends the running request without hearing from it again.
void NetworkDownloadManager::drop(Job &job)
{
    if (QNetworkReply *reply = job.reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    job.reply = nullptr;
    job.partial.close();
}

void NetworkDownloadManager::failWriting(Job &job)
{
    // A full disk, most often: no partial file is left behind to pass for the download.
    const QString error =
        QStringLiteral("Could not write ") + job.task.filePath() + QStringLiteral(": ") + job.partial.errorString();
    drop(job);
    discardPartial(job.task);
    finish(job.task.taskId, DownloadTaskStatus::failed, error);
}

void NetworkDownloadManager::onData(Job &job)
{
    QNetworkReply *reply = job.reply;
    if (!reply)
        return;
    if (!job.bodyStarted) {
        switch (beginBody(job)) {
        case Body::file:
            break;
        case Body::notFile:
            reply->readAll();
            return;
        case Body::restart:
            drop(job);
            restartWhole(job, QStringLiteral("The server sent a part of the file that was not asked for"));
            return;
        case Body::unwritable:
            failWriting(job);
            return;
        }
    }
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    if (job.partial.write(chunk) != chunk.size()) {
        failWriting(job);
        return;
    }
    job.written += chunk.size();
    if (job.total > 0)
        Q_EMIT progressChanged(job.task.taskId, std::min(1.0, double(job.offset + job.written) / double(job.total)));
}

void NetworkDownloadManager::onFinished(Job &job)
{
    const QString id = job.task.taskId;
    QNetworkReply *reply = job.reply;
    // Whatever is still buffered belongs to the file; writing it may end the task (and free the job).
    if (reply->bytesAvailable() > 0) {
        onData(job);
        const auto it = m_jobs.find(id);
        if (it == m_jobs.end() || it->second->reply != reply)
            return;
    }
    job.reply = nullptr;
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool flushed = !job.partial.isOpen() || job.partial.flush();
    job.partial.close();
    if (!flushed) {
        discardPartial(job.task);
        finish(id, DownloadTaskStatus::failed, QStringLiteral("Could not write ") + job.task.filePath());
        return;
    }
    if (reply->error() == QNetworkReply::NoError && job.bodyStarted) {
        const qint64 size = job.offset + job.written;
        if (job.total >= 0 && size != job.total) {
            retryOrFail(job, QStringLiteral("The connection ended early"));
            return;
        }
        const QString target = job.task.filePath();
        removeQuietly(target);
        if (!QFile::rename(partialPath(job.task), target)) {
            discardPartial(job.task);
            finish(id, DownloadTaskStatus::failed, QStringLiteral("Could not write ") + target);
            return;
        }
        removeQuietly(validatorPath(job.task));
        Q_EMIT progressChanged(id, 1.0);
        finish(id, DownloadTaskStatus::complete, {});
        return;
    }
    if (code == 416) {
        // The partial file does not fit the server's file.
        restartWhole(job, QStringLiteral("HTTP 416"));
        return;
    }
    // A redirect still here was refused (another origin for a task with headers, or too many); 4xx will not change.
    if (code >= 300 && code < 500) {
        discardPartial(job.task);
        finish(id, DownloadTaskStatus::failed, QStringLiteral("HTTP ") + QString::number(code));
        return;
    }
    retryOrFail(job, code >= 500 ? QStringLiteral("HTTP ") + QString::number(code) : reply->errorString());
}

// Once more from the first byte, in the same attempt: what is on disk cannot be continued. A server that answers
// the whole request the same way gets no third try.
void NetworkDownloadManager::restartWhole(Job &job, const QString &error)
{
    discardPartial(job.task);
    if (job.restarted) {
        finish(job.task.taskId, DownloadTaskStatus::failed, error);
        return;
    }
    startAttempt(job, true);
}

// The partial file stays: the next attempt, or a later task for the same file, asks for the rest.
void NetworkDownloadManager::retryOrFail(Job &job, const QString &error)
{
    if (job.attempt > job.task.retries) {
        finish(job.task.taskId, DownloadTaskStatus::failed, error);
        return;
    }
    const QString id = job.task.taskId;
    job.retry = m_clock->singleShot(retryDelay(job.attempt), [this, id]() {
        if (const auto it = m_jobs.find(id); it != m_jobs.end())
            startAttempt(*it->second);
    });
}

void NetworkDownloadManager::finish(const QString &taskId, DownloadTaskStatus status, const QString &error)
{
    const auto it = m_jobs.find(taskId);
    if (it == m_jobs.end())
        return;
    std::unique_ptr<Job> job = std::move(it->second);
    m_jobs.erase(it);
    m_order.removeAll(taskId);
    job->retry.cancel();
    const DownloadResult result{status, error};
    m_ended.insert(taskId, result);
    job->status = status;
    Q_EMIT statusChanged(taskId, status);
    job->outcome->setValue(result);
    pump();
}

} // namespace mirelune
