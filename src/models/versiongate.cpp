/*
 * Reads, checks and writes the backend's version limits and update links. fromJson passes both
 * limits through versionText, so a gate read from JSON holds only well-formed versions; the
 * message and the links are merely checked for being text. storeUrlFor prefers a configured link
 * to those built into the program.
 */
#include "models/versiongate.h"

#include "buildsettings.h"

#include <QRegularExpression>

namespace mirelune {

namespace {

std::optional<QString> versionText(const QJsonValue &value)
{
    // A malformed limit becomes none, which turns off that one check instead of comparing against
    // garbage.
    if (!value.isString() || !VersionGate::isValidVersion(value.toString()))
        return std::nullopt;
    return value.toString();
}

} // namespace

bool VersionGate::isValidVersion(const QString &text)
{
    // [0-9] rather than \d: Unicode digits are not version digits. Anchored so a trailing newline fails too.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(\\.[0-9]+){0,3}")));
    return pattern.match(text).hasMatch();
}

std::optional<QString> VersionGate::storeUrlFor(const QString &platform) const
{
    // A configured entry wins even when its text is empty.
    if (auto it = storeUrl.constFind(platform); it != storeUrl.constEnd())
        return *it;
    if (platform == QLatin1String("android"))
        return QString::fromUtf8(build::storeUrl);
    if (platform == QLatin1String("macos") || platform == QLatin1String("windows") ||
        platform == QLatin1String("linux"))
        return QString::fromUtf8(build::websiteUrl) + QStringLiteral("/download");
    // Any other platform name, including one in different case, has a link only if the backend
    // configures it.
    return std::nullopt;
}

VersionGate VersionGate::fromJson(const QJsonValue &value)
{
    VersionGate gate;
    if (!value.isObject())
        return gate;
    const QJsonObject o = value.toObject();
    gate.minimum = versionText(o.value(QLatin1String("minimum")));
    gate.recommended = versionText(o.value(QLatin1String("recommended")));
    if (const QJsonValue m = o.value(QLatin1String("message")); m.isString())
        gate.message = m.toString();
    if (const QJsonValue urls = o.value(QLatin1String("storeUrl")); urls.isObject()) {
        const QJsonObject map = urls.toObject();
        // Platform names are not checked, so the backend can add a link for a platform without a
        // built-in one.
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.value().isString())
                gate.storeUrl.insert(it.key(), it.value().toString());
        }
    }
    return gate;
}

QJsonObject VersionGate::toJson() const
{
    QJsonObject o;
    // Absent values leave out their key, which fromJson reads as none, so a gate that came from
    // JSON survives the round trip.
    if (minimum)
        o.insert(QLatin1String("minimum"), *minimum);
    if (recommended)
        o.insert(QLatin1String("recommended"), *recommended);
    if (message)
        o.insert(QLatin1String("message"), *message);
    if (!storeUrl.isEmpty()) {
        QJsonObject urls;
        for (auto it = storeUrl.begin(); it != storeUrl.end(); ++it)
            urls.insert(it.key(), it.value());
        o.insert(QLatin1String("storeUrl"), urls);
    }
    return o;
}

} // namespace mirelune
