/*
 * Publishes the client configuration and replaces it in steps: the cached document is put in place
 * first, a fetch follows if the state is stale, and a fetched document is published and then
 * written back to the cache. Refreshes that overlap share one fetch through m_refresh. Failures
 * while reading the cache or fetching are caught here, and the configuration in force stays.
 */
#include "providers/remoteconfignotifier.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "core/logging.h"
#include "platform/preferencekeys.h"
#include "platform/preferencesstore.h"
#include "services/configapi.h"

#include <QJsonDocument>

namespace mirelune {

namespace {

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The items "chat" and "ads" give "[chat, ads]"; an empty list gives "[]".
QString listText(const QStringList &items)
{
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

QString appliedLine(const RemoteConfig &c)
{
    return QStringLiteral("[remote-config] applied: off=") + listText(c.flagsOff()) + QStringLiteral(" min=") +
           c.version.minimum.value_or(QStringLiteral("null")) + QStringLiteral(" rec=") +
           c.version.recommended.value_or(QStringLiteral("null")) + QStringLiteral(" copy=") + listText(c.copy.keys()) +
           QStringLiteral(" theme=") + compact(c.theme.toJson()) + QStringLiteral(" nav=") + compact(c.nav.toJson());
}

void logNewerSchema()
{
    qCInfo(lcRemoteConfig).noquote() << QStringLiteral("[remote-config] newer schema than this build; ignoring");
}

} // namespace

RemoteConfigNotifier::RemoteConfigNotifier(Deps deps)
    : StateOwner<RemoteConfig>(RemoteConfig{}), m_deps(std::move(deps))
{}

QCoro::Task<> RemoteConfigNotifier::init()
{
    // The cache has to come first: staleness is judged on the published state, which until then is
    // the built-in default.
    loadCache();
    QCoro::Task<> refreshing = refreshIfStale();
    co_await std::move(refreshing);
}

void RemoteConfigNotifier::loadCache()
{
    try {
        const std::shared_ptr<PreferencesStore> preferences = m_deps.preferences();
        const std::optional<QString> text = preferences->find(pref::remoteConfigJson);
        if (!text)
            return;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
        // Thrown only to reach the catch below, so every unreadable cache ends in one warning and
        // publishes nothing.
        if (error.error != QJsonParseError::NoError)
            throw AppError(QStringLiteral("Invalid JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
        if (!doc.isObject())
            throw AppError(QStringLiteral("cached configuration is not an object"));
        // Stays empty when the time was never stored; the document is still offered to fromJson.
        std::optional<QDateTime> fetchedAt;
        if (const std::optional<qint64> ms = preferences->find(pref::remoteConfigFetchedAt))
            fetchedAt = QDateTime::fromMSecsSinceEpoch(*ms);
        const std::optional<RemoteConfig> config = RemoteConfig::fromJson(doc.object(), fetchedAt, m_deps.clock->now());
        // No result here means a schema newer than this build understands. The stored text is left
        // in place and the current state stays.
        if (!config) {
            logNewerSchema();
            return;
        }
        if (mounted())
            setState(*config);
    } catch (...) {
        qCWarning(lcRemoteConfig).noquote() << QStringLiteral("[remote-config] cache unreadable: ") +
                                                   describeException(std::current_exception()).message;
    }
}

QCoro::Task<> RemoteConfigNotifier::refreshIfStale()
{
    if (state().isStale(m_deps.clock->now())) {
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
    }
}

QCoro::Task<> RemoteConfigNotifier::refresh()
{
    QCoro::Task<> running = m_refresh.run([this]() { return fetch(); });
    co_await std::move(running);
}

QCoro::Task<> RemoteConfigNotifier::fetch()
{
    const LifeToken life = lifeToken();
    // Copies: this object may be gone when the awaits below resume.
    const Deps deps = m_deps;
    QString version;
    try {
        QCoro::Task<QString> asking = deps.appVersion();
        version = co_await std::move(asking);
    } catch (...) {
        co_return; // no version, no fetch; nothing worth logging
    }
    // With the owner gone there is nobody to publish to, so the request is not even sent.
    if (!life)
        co_return;
    try {
        const std::shared_ptr<ConfigApi> api = deps.api();
        QCoro::Task<QJsonObject> fetching = api->fetch(version, deps.platform);
        const QJsonObject json = co_await std::move(fetching);
        // Unlike loadCache(), this passes no stored fetch time, only the current one.
        const std::optional<RemoteConfig> config = RemoteConfig::fromJson(json, std::nullopt, deps.clock->now());
        if (!config) {
            logNewerSchema();
            co_return;
        }
        // Needed a second time, because the owner may have gone during the request; setState and
        // writeCache both use this object.
        if (!life)
            co_return;
        // Published before it is cached, so a store that fails costs only the copy for the next
        // start. The catch below then logs, and the new configuration remains in force.
        setState(*config);
        qCInfo(lcRemoteConfig).noquote() << appliedLine(*config);
        writeCache(*config);
    } catch (...) {
        qCWarning(lcRemoteConfig).noquote() << QStringLiteral("[remote-config] fetch failed, keeping current: ") +
                                                   describeException(std::current_exception()).message;
    }
}

void RemoteConfigNotifier::writeCache(const RemoteConfig &config)
{
    const std::shared_ptr<PreferencesStore> preferences = m_deps.preferences();
    preferences->set(pref::remoteConfigJson, compact(config.toJson()));
    // A configuration without a fetch time is stored as 0, which loadCache() reads back as the
    // start of 1970.
    preferences->set(pref::remoteConfigFetchedAt, config.fetchedAt ? config.fetchedAt->toMSecsSinceEpoch() : qint64(0));
    preferences->sync();
}

bool RemoteConfigNotifier::shouldNudge(const QString &recommended)
{
    try {
        const std::shared_ptr<PreferencesStore> preferences = m_deps.preferences();
        // An unset key never equals a version, so the first call passes. Only the latest version
        // is kept: "1.5.0" gives true, then false, and "1.6.0" gives true again.
        if (preferences->find(pref::remoteConfigNudgedVersion) == recommended)
            return false;
        // Stored before the answer is given: if the write throws, the result is false, and no
        // nudge appears that could not be remembered.
        preferences->set(pref::remoteConfigNudgedVersion, recommended);
        preferences->sync();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace mirelune
