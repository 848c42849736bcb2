/*
 * Keeps two maps, the working values and a copy taken by sync, so that unsynced changes can be
 * told from persisted ones. Reads, writes and syncs first check the failure switches and throw
 * before touching anything.
 */
#include "platform/memorypreferences.h"

#include "core/apperror.h"

namespace mirelune {

void MemoryPreferences::failIf(bool condition) const
{
    if (condition)
        throw AppError(QStringLiteral("Preferences store is not available"));
}

std::optional<QVariant> MemoryPreferences::value(const QString &key) const
{
    failIf(m_failing);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void MemoryPreferences::setValue(const QString &key, const QVariant &value)
{
    failIf(m_failing || m_failingWrites);
    m_values.insert(key, value);
}

void MemoryPreferences::remove(const QString &key)
{
    failIf(m_failing || m_failingWrites);
    m_values.remove(key);
}

void MemoryPreferences::sync()
{
    failIf(m_failing || m_failingWrites);
    m_persisted = m_values;
    ++m_syncCount;
}

// Skips the failure check, so a test can inspect what was persisted even while the store is set to
// fail.
std::optional<QVariant> MemoryPreferences::persistedValue(const QString &key) const
{
    const auto it = m_persisted.constFind(key);
    if (it == m_persisted.constEnd())
        return std::nullopt;
    return *it;
}

void MemoryPreferences::clear()
{
    // The failure switches and the sync count stay as they were.
    m_values.clear();
    m_persisted.clear();
}

} // namespace mirelune
