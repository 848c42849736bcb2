/*
 * Turns qtkeychain's signal-based jobs into coroutines that read, write or remove one text per
 * key. Each operation builds a job for the store's service name, starts it through the event loop,
 * waits for its finished signal and then inspects its error. A missing entry is an ordinary
 * outcome for reading and removing; other errors are logged and thrown as AppError. The calling
 * thread therefore needs a running event loop.
 */
#include "platform/keychainsecurestore.h"

#include "core/apperror.h"
#include "core/logging.h"

#include <QMetaObject>
#include <QPointer>

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace mirelune {

namespace {

// The coroutine can resume from inside the job's own finished signal, so deleting the job directly
// could destroy the sender while it is still emitting.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <class J> std::unique_ptr<J, DeleteLater> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<J, DeleteLater> job(new J(service));
    // A qtkeychain job deletes itself after finishing by default; here the unique_ptr owns it,
    // because its error and text are read afterwards.
    job->setAutoDelete(false);
    // Never let the library put secrets into a plain file.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job on the next turn of the event loop, so that its finished signal cannot fire before we wait.
QCoro::Task<> run(QKeychain::Job *job)
{
    QMetaObject::invokeMethod(
        job, [job]() { job->start(); }, Qt::QueuedConnection);
    auto finished = qCoro(job, &QKeychain::Job::finished);
    co_await std::move(finished);
}

[[noreturn]] void fail(const char *operation, const QString &key, const QKeychain::Job &job)
{
    // The message names the operation and the key but never the stored value, since it goes to the
    // log as well.
    const QString message = QStringLiteral("secure store ") + QLatin1String(operation) + QStringLiteral(" of \"") +
                            key + QStringLiteral("\" failed: ") + job.errorString();
    if (job.error() == QKeychain::NoBackendAvailable || job.error() == QKeychain::OtherError)
        qCWarning(lcStore).noquote() << message << "(no keyring reachable? nothing is stored)";
    else
        qCWarning(lcStore).noquote() << message;
    throw AppError(message);
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(const QString &key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    QCoro::Task<> running = run(job.get());
    co_await std::move(running);
    // Absence is told apart from failure: the caller gets no value here, and an exception when the
    // keyring could not answer.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail("read", key, *job);
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(const QString &key, const QString &value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    QCoro::Task<> running = run(job.get());
    co_await std::move(running);
    if (job->error() != QKeychain::NoError)
        fail("write", key, *job);
}

QCoro::Task<> KeychainSecureStore::remove(const QString &key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    QCoro::Task<> running = run(job.get());
    co_await std::move(running);
    // Removing what is not there is not a failure.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail("remove", key, *job);
}

} // namespace mirelune
