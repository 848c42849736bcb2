/*
 * Holds the account and settings state in memory and mirrors the user and the settings to storage.
 * hydrate() fills the state once from storage; after that each setter builds a new state with
 * copyWith, publishes it through setState and, for the user and the settings, saves the same value
 * afterwards. Tokens are changed in memory only and are not written to storage here. Storage
 * errors are caught and logged, so callers see neither a failed load nor a failed save as an
 * exception.
 */
#include "quillet/providers/quilletnotifier.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "core/logging.h"
#include "quillet/services/storageservice.h"

namespace mirelune {

QuilletNotifier::QuilletNotifier(std::shared_ptr<StorageService> storage, std::shared_ptr<Clock> clock)
    : StateOwner<QuilletState>(initialState()), m_storage(std::move(storage)), m_clock(std::move(clock))
{}

QuilletState QuilletNotifier::initialState()
{
    return QuilletState{};
}

QCoro::Task<> QuilletNotifier::hydrate()
{
    // Taken before the first suspension: this owner may be destroyed while the user record loads,
    // and the token is how the resumed coroutine finds out.
    const LifeToken life = lifeToken();
    // The copy in the coroutine frame keeps the storage alive during the load, whatever happens to
    // the member.
    auto storage = m_storage;
    UserState user;
    try {
        QCoro::Task<UserState> loading = storage->loadUser();
        user = co_await std::move(loading);
    } catch (...) {
        const ErrorInfo info = describeException(std::current_exception());
        qCWarning(lcStore).noquote() << QStringLiteral("hydrate: loadUser failed, using default (") + info.message +
                                            QStringLiteral(")");
        user = UserState{};
    }
    // Must come before any use of state() or setState(), which belong to an owner that may be gone
    // by now.
    if (!life)
        co_return;
    SettingsState settings;
    try {
        settings = storage->loadSettings();
    } catch (...) {
        // Without settings the state stays not hydrated, which also holds back the automatic sign-in.
        const ErrorInfo info = describeException(std::current_exception());
        qCWarning(lcStore).noquote() << QStringLiteral("hydrate: loadSettings failed (") + info.message +
                                            QStringLiteral(")");
        co_return;
    }
    // User, settings and flag go out in one change, so no reader sees hydrated set while the
    // loaded values are still missing.
    setState(state().copyWith({.user = user, .settings = settings, .hydrated = true}));
}

void QuilletNotifier::setOidcTokens(const QString &accessToken, std::optional<QDateTime> expiry,
                                    std::optional<QString> refreshToken)
{
    setState(state().copyWith(
        {.accessToken = accessToken, .refreshToken = refreshToken, .tokenExpiry = expiry, .signedOut = false}));
}

void QuilletNotifier::setUser(const UserState &user)
{
    setState(state().copyWith({.user = user}));
    persistUser(user);
}

void QuilletNotifier::clearUser()
{
    setState(state().copyWith({.user = UserState{}}));
    // Storage gets an empty user record written over the old one, the same value that was just
    // published.
    persistUser(UserState{});
}

void QuilletNotifier::clearOidcTokens()
{
    // An empty optional in copyWith means "keep", so erasing needs these separate flags. The
    // signedOut flag is left as it is; setSignedOut() sets it.
    setState(state().copyWith({.clearAccessToken = true, .clearRefreshToken = true, .clearTokenExpiry = true}));
}

void QuilletNotifier::setSignedOut()
{
    // A repeated call publishes nothing, so watchers are not woken for an unchanged state.
    if (state().signedOut)
        return;
    setState(state().copyWith({.signedOut = true}));
}

void QuilletNotifier::setThemeMode(ThemeMode mode)
{
    const SettingsState settings = state().settings.copyWith(mode);
    setState(state().copyWith({.settings = settings}));
    try {
        // A failed save is only logged: the chosen mode still holds for this run.
        m_storage->saveSettings(settings);
    } catch (...) {
        qCWarning(lcStore).noquote() << QStringLiteral("saveSettings failed (") +
                                            describeException(std::current_exception()).message + QStringLiteral(")");
    }
}

bool QuilletNotifier::isOidcAuthenticated() const
{
    return state().isOidcAuthenticated(m_clock->now());
}

// The coroutine lambda captures nothing and takes its values as parameters, which are copied into
// its frame. Captures would die with the temporary lambda at the end of the statement, while the
// save may still be running. Since nobody awaits the task, the catch inside is the one place where
// a failure gets noticed.
void QuilletNotifier::persistUser(const UserState &user)
{
    // Started, not awaited: the in-memory state is already the truth for this run.
    [](std::shared_ptr<StorageService> storage, UserState value) -> QCoro::Task<> {
        try {
            QCoro::Task<> saving = storage->saveUser(std::move(value));
            co_await std::move(saving);
        } catch (...) {
            qCWarning(lcStore).noquote() << QStringLiteral("saveUser failed (") +
                                                describeException(std::current_exception()).message +
                                                QStringLiteral(")");
        }
    }(m_storage, user);
}

} // namespace mirelune
