#pragma once

#include "models/navconfig.h"
#include "models/themeoverride.h"
#include "models/versiongate.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace mirelune {

// The client configuration served by the backend. Each part is validated on its own: a bad part falls back to
// its default without taking the rest of the document with it.
struct RemoteConfig {
    static constexpr int kSchemaVersion = 1;
    static constexpr std::chrono::seconds kDefaultTtl{900};
    static constexpr std::chrono::seconds kMinimumTtl{60};

    QMap<QString, bool> flags;
    VersionGate version;
    QMap<QString, QString> copy;
    ThemeOverride theme;
    NavConfig nav = NavConfig::builtIn();
    std::chrono::seconds ttl = kDefaultTtl;
    std::optional<QDateTime> fetchedAt;

    static const QStringList &flagNames();

    // A missing flag counts as on.
    bool flag(const QString &name) const { return flags.value(name, true); }
    // The configured text, else the built-in one, else "".
    QString text(const QString &key) const;
    // Stale without a fetch time, once the time to live has passed, and when the fetch time lies ahead of now
    // (the clock went back; trusting it could postpone the refresh indefinitely).
    bool isStale(const QDateTime &now) const;
    // Flags that are switched off, in name order.
    QStringList flagsOff() const;

    // None for a document of a newer schema. `fetchedAt` none means `now`.
    static std::optional<RemoteConfig> fromJson(const QJsonObject &json, std::optional<QDateTime> fetchedAt,
                                                const QDateTime &now);
    // The form kept in the cache and written by the administrator editor.
    QJsonObject toJson() const;

    bool operator==(const RemoteConfig &) const = default;
};

} // namespace mirelune
