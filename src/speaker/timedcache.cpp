#include "speaker/timedcache.h"

#include "core/clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <map>

namespace mirelune {

namespace {

// A JSON value as text: numbers for integers, strings otherwise.
QString jsonText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return argumentText(value);
    default: {
        // One-element array: QJsonDocument escapes the string, the brackets come off again.
        const QByteArray array = QJsonDocument(QJsonArray{value.toString()}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.sliced(1, array.size() - 2));
    }
    }
}

} // namespace

TimedCache::TimedCache(std::shared_ptr<Clock> clock, std::chrono::milliseconds defaultLifetime)
    : m_clock(std::move(clock)), m_defaultLifetime(defaultLifetime)
{}

QString TimedCache::makeKey(const QStringList &args, const ActionArguments &kwargs)
{
    // Sorted by name in code-unit order; a repeated name keeps its last value.
    std::map<QString, QVariant> named;
    for (const auto &[name, value] : kwargs)
        named[name] = value;
    QString key = QStringLiteral("{\"args\":[");
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (i)
            key += u',';
        key += jsonText(args.at(i));
    }
    key += QStringLiteral("],\"kwargs\":{");
    bool first = true;
    for (const auto &[name, value] : named) {
        if (!first)
            key += u',';
        first = false;
        key += jsonText(name) + u':' + jsonText(value);
    }
    key += QStringLiteral("}}");
    return key;
}

std::optional<QVariant> TimedCache::get(const QStringList &args, const ActionArguments &kwargs)
{
    if (!m_enabled)
        return std::nullopt;
    const QString key = makeKey(args, kwargs);
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    if (it->expiresMs > m_clock->nowMs())
        return it->value;
    m_entries.erase(it);
    return std::nullopt;
}

void TimedCache::put(QVariant value, const QStringList &args, const ActionArguments &kwargs)
{
    if (!m_enabled)
        return;
    const QString key = makeKey(args, kwargs);
    const qint64 now = m_clock->nowMs();
    const qint64 expires = now + m_defaultLifetime.count();
    // An entry that is stale the moment it is made could never be served; keeping it would only let the cache
    // grow with every distinct call (each seek target, each volume, each address).
    if (expires <= now) {
        m_entries.remove(key);
        return;
    }
    m_entries.insert(key, Entry{std::move(value), expires});
}

void TimedCache::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        m_entries.clear();
}

} // namespace mirelune
