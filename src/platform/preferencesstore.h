#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace mirelune {

// Typed values that survive a restart (QSettings in the program, memory in tests).
// Every operation throws AppError when the underlying store fails.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<QVariant> value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    // Waits until everything set so far has been written.
    virtual void sync() = 0;

    std::optional<QString> string(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
};

} // namespace mirelune
