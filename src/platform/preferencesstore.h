#pragma once

#include "platform/preferencekey.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <type_traits>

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

    // The value under a key of the program (platform/preferencekeys.h): none when nothing is stored or what is
    // stored is not of the key's type.
    template <class T> std::optional<T> find(const PreferenceKey<T> &key) const;
    // The value under a key of the program, else the key's default.
    template <class T> T get(const PreferenceKey<T> &key) const { return find(key).value_or(key.fallback); }
    template <class T> void set(const PreferenceKey<T> &key, const T &value) { setValue(key.text(), QVariant(value)); }
    template <class T> void unset(const PreferenceKey<T> &key) { remove(key.text()); }

    // Untyped reads, converting what the store keeps (INI files keep every value as text).
    std::optional<QString> string(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    // A finite number.
    std::optional<double> real(const QString &key) const;
};

template <class T> std::optional<T> PreferencesStore::find(const PreferenceKey<T> &key) const
{
    if constexpr (std::is_same_v<T, QString>)
        return string(key.text());
    else if constexpr (std::is_same_v<T, qint64>)
        return integer(key.text());
    else if constexpr (std::is_same_v<T, bool>)
        return boolean(key.text());
    else if constexpr (std::is_same_v<T, double>)
        return real(key.text());
    else
        static_assert(!sizeof(T), "preferences hold texts, integers, booleans and numbers");
}

} // namespace mirelune
