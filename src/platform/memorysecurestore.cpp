/*
 * Holds secrets in a hash and writes a journal of how operations start, end or fail. Each
 * operation awaits begin, which logs the start, optionally yields to the event loop and applies
 * the failure policy, then touches the hash and logs its end. With deferral on, several operations
 * can be under way at once, and the journal shows how they interleave.
 */
#include "platform/memorysecurestore.h"

#include "core/apperror.h"

#include <QTimer>

#include <QCoroTimer>

#include <chrono>

namespace mirelune {

namespace {

QString opName(MemorySecureStore::Op op)
{
    switch (op) {
    case MemorySecureStore::Op::read:
        return QStringLiteral("read");
    case MemorySecureStore::Op::write:
        return QStringLiteral("write");
    case MemorySecureStore::Op::remove:
        break;
    }
    return QStringLiteral("remove");
}

} // namespace

QCoro::Task<> MemorySecureStore::begin(Op op, const QString &key)
{
    m_journal.append(QStringLiteral("start ") + opName(op) + QLatin1Char(' ') + key);
    if (m_deferred) {
        // Even a zero timeout fires only from the event loop, so the caller regains control before
        // the operation goes on.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::milliseconds(0));
        co_await timer;
    }
    // Asked after the wait, so the policy in force when the operation resumes is the one that
    // decides.
    if (m_failure) {
        if (auto message = m_failure(op, key)) {
            m_journal.append(QStringLiteral("fail ") + opName(op) + QLatin1Char(' ') + key);
            throw AppError(*message);
        }
    }
}

void MemorySecureStore::end(Op op, const QString &key)
{
    m_journal.append(QStringLiteral("end ") + opName(op) + QLatin1Char(' ') + key);
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(const QString &key)
{
    QCoro::Task<> started = begin(Op::read, key);
    co_await std::move(started);
    end(Op::read, key);
    auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemorySecureStore::write(const QString &key, const QString &value)
{
    QCoro::Task<> started = begin(Op::write, key);
    co_await std::move(started);
    // Reached only when begin did not throw: a failed write leaves the old entry untouched and the
    // journal ends with "fail" instead of "end".
    m_entries.insert(key, value);
    end(Op::write, key);
}

QCoro::Task<> MemorySecureStore::remove(const QString &key)
{
    QCoro::Task<> started = begin(Op::remove, key);
    co_await std::move(started);
    m_entries.remove(key);
    end(Op::remove, key);
}

} // namespace mirelune
