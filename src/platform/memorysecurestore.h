#pragma once

#include "platform/securestore.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <optional>

namespace mirelune {

// Secure store kept in memory, for tests: records every operation and can be told to fail or to answer later.
class MemorySecureStore final : public SecureStore {
public:
    enum class Op { read, write, remove };

    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;

    // Decides per operation whether it fails: return a message to make it throw AppError with it.
    using FailurePolicy = std::function<std::optional<QString>(Op op, const QString &key)>;
    void setFailurePolicy(FailurePolicy policy) { m_failure = std::move(policy); }
    // Makes every operation finish on a later turn of the event loop instead of at once.
    void setDeferred(bool deferred) { m_deferred = deferred; }

    // Stored texts (for set-up and inspection).
    QHash<QString, QString> &entries() { return m_entries; }
    // One line per operation: "start remove quillet-x", "end remove quillet-x" (reads and writes likewise).
    const QStringList &journal() const { return m_journal; }
    void clearJournal() { m_journal.clear(); }

private:
    QCoro::Task<> begin(Op op, const QString &key);
    void end(Op op, const QString &key);

    QHash<QString, QString> m_entries;
    QStringList m_journal;
    FailurePolicy m_failure;
    bool m_deferred = false;
};

} // namespace mirelune
