#pragma once

#include "platform/preferencesstore.h"

#include <QHash>

namespace mirelune {

// Preferences kept in memory, for tests. It tells apart what was set from what a sync has written, so a
// test can check that a value survives a restart, and it can be told to fail.
class MemoryPreferences final : public PreferencesStore {
public:
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    void sync() override;

    // Every operation throws AppError.
    void setFailing(bool failing) { m_failing = failing; }
    // setValue, remove and sync throw AppError; reads still work.
    void setFailingWrites(bool failing) { m_failingWrites = failing; }

    // The value a restarted program would read: as of the last sync.
    std::optional<QVariant> persistedValue(const QString &key) const;
    // A restart: whatever was not synced is lost.
    void restart() { m_values = m_persisted; }
    // The store deleted from disk.
    void clear();
    int syncCount() const { return m_syncCount; }

private:
    void failIf(bool condition) const;

    QHash<QString, QVariant> m_values;
    QHash<QString, QVariant> m_persisted;
    bool m_failing = false;
    bool m_failingWrites = false;
    int m_syncCount = 0;
};

} // namespace mirelune
