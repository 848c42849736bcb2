#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

namespace mirelune {

// What the backend says about this build's version: below `minimum` the program must be updated, below
// `recommended` an update is suggested.
struct VersionGate {
    std::optional<QString> minimum;
    std::optional<QString> recommended;
    std::optional<QString> message;
    QMap<QString, QString> storeUrl; // platform name -> where the update is obtained

    // One to four dot-separated groups of ASCII digits, nothing else.
    static bool isValidVersion(const QString &text);

    // The configured URL for the platform, else the built-in one, else none.
    std::optional<QString> storeUrlFor(const QString &platform) const;

    // Invalid values count as absent; anything but an object gives the empty gate.
    static VersionGate fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const VersionGate &) const = default;
};

} // namespace mirelune
