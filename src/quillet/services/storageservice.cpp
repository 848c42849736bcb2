/*
 * Persists two independent pieces of state. The user record travels as compact JSON under one
 * secure store key through coroutines, while the theme mode goes through the preferences store in
 * plain synchronous calls. Loading a user also starts the deletion of an obsolete key without
 * waiting for it.
 */
#include "quillet/services/storageservice.h"

#include "core/apperror.h"
#include "platform/preferencekeys.h"
#include "platform/preferencesstore.h"
#include "platform/securestore.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace mirelune {

namespace {

const QString kUserKey = QStringLiteral("quillet-user");
// Left behind by an earlier design; removed whenever the user is loaded.
const QString kCardsKey = QStringLiteral("quillet-cards");

// Both parameters are taken by value because the caller does not await this task: the coroutine's
// own copies keep the store and the key alive until the removal ends.
QCoro::Task<> removeQuietly(std::shared_ptr<SecureStore> store, QString key)
{
    try {
        QCoro::Task<> removing = store->remove(key);
        co_await std::move(removing);
    } catch (...) {
        // Nothing depends on it being gone.
    }
}

} // namespace

StorageService::StorageService(std::shared_ptr<SecureStore> secureStore, std::shared_ptr<PreferencesStore> preferences)
    : m_secure(std::move(secureStore)), m_preferences(std::move(preferences))
{}

QCoro::Task<UserState> StorageService::loadUser()
{
    auto secure = m_secure; // the service may go while we wait
    // QCoro starts a task as soon as it is called and lets it run on when the handle is dropped,
    // so neither a slow nor a failed removal affects the load.
    removeQuietly(secure, kCardsKey);
    QCoro::Task<std::optional<QString>> reading = secure->read(kUserKey);
    const std::optional<QString> stored = co_await std::move(reading);
    if (!stored)
        co_return UserState{};
    // An empty stored text is a parse error and throws; only a missing record gives the empty
    // user.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AppError(QStringLiteral("stored user is not valid JSON: ") + parseError.errorString());
    // Text such as [] is valid JSON and passes the check above, so the object test is separate.
    if (!document.isObject())
        throw AppError(QStringLiteral("stored user is not a JSON object"));
    co_return UserState::fromJson(document.object());
}

// Nothing is caught here, so a failed write reaches whoever awaits the task.
QCoro::Task<> StorageService::saveUser(UserState user)
{
    auto secure = m_secure;
    const QString text = QString::fromUtf8(QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
    QCoro::Task<> writing = secure->write(kUserKey, text);
    co_await std::move(writing);
}

SettingsState StorageService::loadSettings() const
{
    // Starts from the defaults; only the theme mode is replaced by what the store holds.
    SettingsState settings;
    settings.themeMode = themeModeFromName(m_preferences->get(pref::themeMode));
    return settings;
}

void StorageService::saveSettings(const SettingsState &settings)
{
    m_preferences->set(pref::syncServerHost, SettingsState::defaultServerHost());
    m_preferences->set(pref::themeMode, themeModeName(settings.themeMode));
}

} // namespace mirelune
