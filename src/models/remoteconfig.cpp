/*
 * Reads, queries and writes the backend's client configuration. fromJson first refuses a newer
 * schema, then takes each section separately and drops unknown flag and copy names and values of
 * the wrong type. The queries fill such gaps: a missing flag is on, and a missing text comes from
 * the built-in copy. toJson leaves out the fetch time, so whoever reloads the document has to hand
 * it to fromJson again, or the configuration looks freshly fetched.
 */
#include "models/remoteconfig.h"

#include "models/copy.h"

#include <cmath>

namespace mirelune {

namespace {

// Far beyond any sensible time to live, small enough that millisecond arithmetic cannot overflow.
constexpr double kLargestTtlSeconds = 100.0 * 365 * 24 * 3600;

std::chrono::seconds ttlFrom(const QJsonValue &value)
{
    if (!value.isDouble())
        return RemoteConfig::kDefaultTtl;
    const double seconds = value.toDouble();
    // Negated so that NaN also gets the default. Values under the minimum get the default rather
    // than the minimum: 30 gives 900 seconds, while 60 is kept.
    if (!(seconds >= double(RemoteConfig::kMinimumTtl.count())))
        return RemoteConfig::kDefaultTtl;
    // Capped before the cast, because converting a double beyond the range of qint64 is undefined.
    // Fractions are dropped: 90.7 gives 90 seconds.
    return std::chrono::seconds(static_cast<qint64>(std::floor(std::min(seconds, kLargestTtlSeconds))));
}

} // namespace

const QStringList &RemoteConfig::flagNames()
{
    static const QStringList names{QStringLiteral("podcasts"),      QStringLiteral("recordings"),
                                   QStringLiteral("liveRecording"), QStringLiteral("scheduledRecordings"),
                                   QStringLiteral("micRecording"),  QStringLiteral("uploads"),
                                   QStringLiteral("alarms"),        QStringLiteral("sonosCast"),
                                   QStringLiteral("hlsPrefetch"),   QStringLiteral("remoteControl")};
    return names;
}

QString RemoteConfig::text(const QString &key) const
{
    // An entry with empty text still counts as configured and hides the built-in text.
    if (auto it = copy.constFind(key); it != copy.constEnd())
        return *it;
    return Copy::builtIn(key);
}

bool RemoteConfig::isStale(const QDateTime &now) const
{
    if (!fetchedAt)
        return true;
    const qint64 age = fetchedAt->msecsTo(now);
    // The limit itself is stale: with a ttl of 900 that is an age of 900000 ms.
    return age < 0 || age >= qint64(ttl.count()) * 1000;
}

QStringList RemoteConfig::flagsOff() const
{
    QStringList off;
    // QMap iterates by key, which gives the name order. Flags missing from the map count as on and
    // are not listed.
    for (auto it = flags.begin(); it != flags.end(); ++it) {
        if (!it.value())
            off.append(it.key());
    }
    return off;
}

std::optional<RemoteConfig> RemoteConfig::fromJson(const QJsonObject &json, std::optional<QDateTime> fetchedAt,
                                                   const QDateTime &now)
{
    const QJsonValue schema = json.value(QLatin1String("schemaVersion"));
    if (schema.isDouble()) {
        const double n = schema.toDouble();
        // Only a whole number above kSchemaVersion is refused: 2 gives none, while 1.5, a text or
        // a missing version is read as usual.
        if (n == std::floor(n) && n > kSchemaVersion)
            return std::nullopt;
    }

    RemoteConfig config;
    if (const QJsonValue flags = json.value(QLatin1String("flags")); flags.isObject()) {
        const QJsonObject o = flags.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // A known flag of the wrong type, such as the text "false", is skipped and therefore
            // counts as on.
            if (flagNames().contains(it.key()) && it.value().isBool())
                config.flags.insert(it.key(), it.value().toBool());
        }
    }
    if (const QJsonValue copy = json.value(QLatin1String("copy")); copy.isObject()) {
        const QJsonObject o = copy.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (Copy::all().contains(it.key()) && it.value().isString())
                config.copy.insert(it.key(), it.value().toString());
        }
    }
    config.ttl = ttlFrom(json.value(QLatin1String("ttlSeconds")));
    config.version = VersionGate::fromJson(json.value(QLatin1String("version")));
    config.theme = ThemeOverride::fromJson(json.value(QLatin1String("theme")));
    config.nav = NavConfig::fromJson(json.value(QLatin1String("nav")));
    config.fetchedAt = fetchedAt ? *fetchedAt : now;
    return config;
}

QJsonObject RemoteConfig::toJson() const
{
    QJsonObject o;
    // Writes this program's schema number, whatever the document that was read carried.
    o.insert(QLatin1String("schemaVersion"), kSchemaVersion);
    QJsonObject f;
    for (auto it = flags.begin(); it != flags.end(); ++it)
        f.insert(it.key(), it.value());
    o.insert(QLatin1String("flags"), f);
    if (!copy.isEmpty()) {
        QJsonObject c;
        for (auto it = copy.begin(); it != copy.end(); ++it)
            c.insert(it.key(), it.value());
        o.insert(QLatin1String("copy"), c);
    }
    if (!theme.isEmpty())
        o.insert(QLatin1String("theme"), theme.toJson());
    if (!nav.isDefault())
        o.insert(QLatin1String("nav"), nav.toJson());
    o.insert(QLatin1String("ttlSeconds"), qint64(ttl.count()));
    o.insert(QLatin1String("version"), version.toJson());
    return o;
}

} // namespace mirelune
