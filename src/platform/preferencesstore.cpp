/*
 * Typed reads over the virtual value() lookup. An absent key and a value that does not convert
 * both come back as none, which lets get() fall back to the key's default; an exception from
 * value() passes straight through.
 */
#include "platform/preferencesstore.h"

#include <cmath>

namespace mirelune {

std::optional<QString> PreferencesStore::string(const QString &key) const
{
    auto v = value(key);
    if (!v || !v->canConvert<QString>())
        return std::nullopt;
    return v->toString();
}

std::optional<qint64> PreferencesStore::integer(const QString &key) const
{
    auto v = value(key);
    if (!v)
        return std::nullopt;
    bool ok = false;
    const qint64 n = v->toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<bool> PreferencesStore::boolean(const QString &key) const
{
    auto v = value(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    // The match is exact: "1" or "True" gives none, not a guess.
    const QString text = v->toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<double> PreferencesStore::real(const QString &key) const
{
    auto v = value(key);
    if (!v)
        return std::nullopt;
    bool ok = false;
    const double n = v->toDouble(&ok);
    // Texts such as "inf" and "nan" parse with ok set, so finiteness needs its own test.
    return ok && std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
}

} // namespace mirelune
