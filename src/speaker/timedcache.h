#pragma once

#include "speaker/soap.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>

namespace mirelune {

class Clock;

// Answers kept for a while, keyed by the call (positional and named arguments). An entry is served while its
// expiry is strictly later than now. Every service creates its cache with a lifetime of zero, so nothing is
// ever served and every call reaches the speaker.
class TimedCache {
public:
    explicit TimedCache(std::shared_ptr<Clock> clock, std::chrono::milliseconds defaultLifetime = {});

    std::optional<QVariant> get(const QStringList &args, const ActionArguments &kwargs);
    void put(QVariant value, const QStringList &args, const ActionArguments &kwargs);
    // The JSON text {"args":[...],"kwargs":{...}}, named arguments sorted by name.
    static QString makeKey(const QStringList &args, const ActionArguments &kwargs);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    std::chrono::milliseconds defaultLifetime() const { return m_defaultLifetime; }
    void setDefaultLifetime(std::chrono::milliseconds lifetime) { m_defaultLifetime = lifetime; }
    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        QVariant value;
        qint64 expiresMs;
    };
    std::shared_ptr<Clock> m_clock;
    std::chrono::milliseconds m_defaultLifetime;
    bool m_enabled = true;
    QHash<QString, Entry> m_entries;
};

} // namespace mirelune
