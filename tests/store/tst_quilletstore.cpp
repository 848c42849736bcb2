/*
 * Tests the state object, the notifier that owns it, and the storage and credentials services
 * below it, all on in-memory stores and a hand-moved clock. A Fixture wires these together and
 * records each state the notifier publishes, so tests can check how often and when it publishes as
 * well as the result. Tests seed or read the secure store's entries directly, make it fail through
 * a policy, or defer its operations to observe what happens while a call is still waiting. The
 * last test builds the same parts through the service registry instead.
 */
#include "core/apperror.h"
#include "core/clock.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstore.h"
#include "quillet/models/quilletstate.h"
#include "quillet/providers/quilletnotifier.h"
#include "quillet/providers/quilletproviders.h"
#include "quillet/services/sessioncredentialsservice.h"
#include "quillet/services/storageservice.h"
#include "support/awaittask.h"

#include "buildsettings.h"
#include "core/clockprovider.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <QCoroTask>

using namespace mirelune;

namespace {

// Preferences in memory that can be told to fail, to see what the owner does when the store breaks.
class FakePreferences final : public PreferencesStore {
public:
    // A missing key gives nullopt, which callers can tell apart from a stored QVariant that
    // happens to be invalid.
    std::optional<QVariant> value(const QString &key) const override
    {
        check();
        auto it = values.constFind(key);
        return it == values.constEnd() ? std::nullopt : std::optional<QVariant>(*it);
    }
    void setValue(const QString &key, const QVariant &v) override
    {
        // Checked before anything changes, so a failing write leaves both the stored values and
        // the write log as they were.
        check();
        values.insert(key, v);
        // Keeps call order and repeats, which the hash cannot; setThemeModePersistsHostThenMode
        // relies on it. Removals are not logged.
        writes.append(key);
    }
    void remove(const QString &key) override
    {
        check();
        values.remove(key);
    }
    void sync() override { check(); }

    QHash<QString, QVariant> values;
    QStringList writes;
    // Can be switched on in the middle of a test; from then on reads, writes, removes and syncs
    // throw AppError, and its text shows up in the warnings the tests expect.
    bool failing = false;

private:
    void check() const
    {
        if (failing)
            throw AppError(QStringLiteral("preferences unavailable"));
    }
};

// One notifier over in-memory stores and a hand-moved clock.
struct Fixture {
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Members are initialised in declaration order, so the stores and the clock have to stay above
    // the services built from them. Storage and credentials share one secure store, and
    // credentials and notifier share one clock.
    std::shared_ptr<StorageService> storage = std::make_shared<StorageService>(secure, preferences);
    SessionCredentialsService credentials{secure, clock};
    QuilletNotifier notifier{storage, clock};
    QList<QuilletState> published;

    Fixture()
    {
        // The listener keeps this Fixture's address, so a Fixture must stay where it was built. It
        // is added in the constructor body, when published already exists.
        notifier.addListener([this](const QuilletState &, const QuilletState &next) { published.append(next); });
    }
};

// Tests seed and inspect records under these keys directly, bypassing the services, so the texts
// must match the keys the services use.
const QString kUserKey = QStringLiteral("quillet-user");
const QString kRefreshKey = QStringLiteral("quillet-refresh-token");

} // namespace

// A slot ending in _data supplies rows for the test of the same name, which then runs once per
// row; each of those runs builds its own objects, so rows do not affect one another.
class TestQuilletStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copyWithClearFlagsWinAndOthersAreKept()
    {
        QuilletState base;
        base.accessToken = QStringLiteral("a1");
        base.refreshToken = QStringLiteral("r1");
        base.tokenExpiry = QDateTime::fromMSecsSinceEpoch(1000);
        base.user.username = QStringLiteral("ann");

        // Passes a new access token and its clear flag together: the flag wins, so the result has
        // no token rather than a2. Fields not mentioned, here the refresh token and the user, are
        // carried over.
        const QuilletState cleared =
            base.copyWith({.accessToken = QStringLiteral("a2"), .clearAccessToken = true, .clearTokenExpiry = true});
        QVERIFY(!cleared.accessToken);
        QVERIFY(!cleared.tokenExpiry);
        QCOMPARE(cleared.refreshToken, std::optional<QString>(QStringLiteral("r1")));
        QCOMPARE(cleared.user, base.user);

        // The opposite case without clear flags: r2 replaces r1, a1 stays, and hydrated keeps the
        // false it had in base.
        const QuilletState replaced = base.copyWith({.refreshToken = QStringLiteral("r2"), .signedOut = true});
        QCOMPARE(replaced.refreshToken, std::optional<QString>(QStringLiteral("r2")));
        QCOMPARE(replaced.accessToken, base.accessToken);
        QVERIFY(replaced.signedOut);
        QVERIFY(!replaced.hydrated);
    }

    void initialStateHasTheApiBaseUrlAndSystemMode()
    {
        // This is the state before hydrate has run, so the host can come from nothing but the
        // build setting.
        const QuilletState s = QuilletNotifier::initialState();
        QCOMPARE(s.settings.syncServerHost, QString::fromUtf8(build::apiBaseUrl));
        QCOMPARE(s.settings.themeMode, ThemeMode::system);
        QVERIFY(s.user.isEmpty());
        QVERIFY(!s.hydrated);
        QVERIFY(!s.signedOut);
        QVERIFY(!s.accessToken);
    }

    void isOidcAuthenticated_data()
    {
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<qint64>("expiryOffsetMs"); // relative to now; 0 = no expiry
        QTest::addColumn<bool>("expected");
        QTest::newRow("no token") << false << qint64(0) << false;
        QTest::newRow("token, no expiry") << true << qint64(0) << true;
        // One millisecond is enough: with now at 1'700'000'000'000 the expiry is
        // 1'699'999'999'999, and the token no longer counts.
        QTest::newRow("token, expiry passed") << true << qint64(-1) << false;
        QTest::newRow("token, expiry ahead") << true << qint64(60'000) << true;
        QTest::newRow("no token, expiry ahead") << false << qint64(60'000) << false;
    }
    void isOidcAuthenticated()
    {
        QFETCH(bool, hasToken);
        QFETCH(qint64, expiryOffsetMs);
        QFETCH(bool, expected);
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        QuilletState s;
        if (hasToken)
            s.accessToken = QStringLiteral("token");
        // Offset 0 leaves the expiry unset, so no row here can express an expiry equal to now;
        // expiryEqualToNowIsNotLater covers that boundary.
        if (expiryOffsetMs != 0)
            s.tokenExpiry = now.addMSecs(expiryOffsetMs);
        QCOMPARE(s.isOidcAuthenticated(now), expected);
    }

    void expiryEqualToNowIsNotLater()
    {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(5000);
        QuilletState s;
        s.accessToken = QStringLiteral("t");
        s.tokenExpiry = now;
        // The expiry must be strictly later than now: 5000 against 5000 is already too late.
        QVERIFY(!s.isOidcAuthenticated(now));
    }

    void userJson()
    {
        UserState full;
        full.username = QStringLiteral("ann");
        full.userId = QStringLiteral("u-1");
        full.oidcSub = QStringLiteral("sub");
        full.displayName = QStringLiteral("Ann");
        full.email = QStringLiteral("ann@example.org");
        const QJsonObject json = full.toJson();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical and says
        // nothing about the order in which toJson adds them.
        QCOMPARE(json.keys(),
                 (QStringList{QStringLiteral("display_name"), QStringLiteral("email"), QStringLiteral("oidc_sub"),
                              QStringLiteral("user_id"), QStringLiteral("username")}));
        QCOMPARE(UserState::fromJson(json), full);
        // Unset fields are left out rather than written as null, so an empty user becomes an empty
        // object. clearUser stores this same text.
        QCOMPARE(QJsonDocument(UserState{}.toJson()).toJson(QJsonDocument::Compact), QByteArray("{}"));

        UserState partial;
        partial.userId = QStringLiteral("u-2");
        QCOMPARE(partial.toJson().keys(), QStringList{QStringLiteral("user_id")});
    }

    // Names are matched exactly. Wrong case, padding and empty text all fall back to system
    // instead of failing.
    void themeModeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("light") << QStringLiteral("light") << ThemeMode::light;
        QTest::newRow("dark") << QStringLiteral("dark") << ThemeMode::dark;
        QTest::newRow("system") << QStringLiteral("system") << ThemeMode::system;
        QTest::newRow("wrong case") << QStringLiteral("Dark") << ThemeMode::system;
        QTest::newRow("empty") << QString() << ThemeMode::system;
        QTest::newRow("padded") << QStringLiteral(" light") << ThemeMode::system;
    }
    void themeModeNames()
    {
        QFETCH(QString, name);
        QFETCH(ThemeMode, mode);
        QCOMPARE(themeModeFromName(name), mode);
        // The way back is checked just for real mode names. The row Dark maps to system, whose
        // name is system and not Dark, so comparing it would fail.
        if (mode != ThemeMode::system || name == QLatin1String("system"))
            QCOMPARE(themeModeName(mode), name);
    }

    void settingsCopyKeepsTheApiBaseUrl()
    {
        SettingsState s;
        // A foreign host is planted to show that copyWith does not carry it over: the copy gets
        // the build's URL again, and only the theme mode comes from the caller.
        s.syncServerHost = QStringLiteral("https://elsewhere.example");
        const SettingsState next = s.copyWith(ThemeMode::dark);
        QCOMPARE(next.syncServerHost, QString::fromUtf8(build::apiBaseUrl));
        QCOMPARE(next.themeMode, ThemeMode::dark);
        QCOMPARE(next.toJson().value(QLatin1String("themeMode")).toString(), QStringLiteral("dark"));
    }

    // What hydrate makes of each stored user record.
    void hydrateUserRecord_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("expectedUsername");
        QTest::addColumn<QString>("logged"); // empty = nothing logged
        QTest::newRow("none stored") << std::optional<QString>() << QString() << QString();
        QTest::newRow("empty object") << std::optional<QString>(QStringLiteral("{}")) << QString() << QString();
        QTest::newRow("full") << std::optional<QString>(QStringLiteral(R"({"username":"ann","user_id":"7"})"))
                              << QStringLiteral("ann") << QString();
        // A null field counts as absent, so the record loads without a warning.
        QTest::newRow("null field") << std::optional<QString>(QStringLiteral(R"({"username":null})")) << QString()
                                    << QString();
        // One field of the wrong type discards the whole record: the username ann is valid here,
        // yet the user ends up empty.
        QTest::newRow("numeric user_id") << std::optional<QString>(QStringLiteral(R"({"username":"ann","user_id":7})"))
                                         << QString()
                                         << QStringLiteral("hydrate: loadUser failed, using default (UserState: "
                                                           "\"user_id\" is not a text)");
        // The text stops at the open bracket because the rest is the JSON parser's own wording.
        // The test body takes that ending as a sign to match a prefix.
        QTest::newRow("not JSON") << std::optional<QString>(QStringLiteral("{oops")) << QString()
                                  << QStringLiteral("hydrate: loadUser failed, using default (");
        QTest::newRow("array") << std::optional<QString>(QStringLiteral("[]")) << QString()
                               << QStringLiteral(
                                      "hydrate: loadUser failed, using default (stored user is not a JSON object)");
    }
    void hydrateUserRecord()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, expectedUsername);
        QFETCH(QString, logged);
        Fixture f;
        if (stored)
            f.secure->entries().insert(kUserKey, *stored);
        // Has to be registered before hydrate runs. QtTest also fails the test if the announced
        // message never arrives, so this checks that the warning is really logged.
        if (!logged.isEmpty()) {
            if (logged.endsWith(QLatin1Char('(')))
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression(QLatin1String("^") + QRegularExpression::escape(logged) +
                                                        QLatin1String(".+\\)$")));
            else
                QTest::ignoreMessage(QtWarningMsg, logged.toUtf8().constData());
        }
        awaitTask(f.notifier.hydrate());
        // A bad user record does not stop hydration: the notifier still publishes exactly once,
        // with the default user.
        QCOMPARE(f.published.size(), 1);
        const QuilletState &s = f.notifier.state();
        QVERIFY(s.hydrated);
        QCOMPARE(s.user.username.value_or(QString()), expectedUsername);
        // The username check above cannot tell an unset name from an empty one, so a failed load
        // is also checked for a wholly empty user.
        if (!logged.isEmpty())
            QVERIFY(s.user.isEmpty());
    }

    void hydrateUsesEmptyUserWhenTheSecureStoreFails()
    {
        Fixture f;
        f.secure->entries().insert(kUserKey, QStringLiteral(R"({"username":"ann"})"));
        // The policy is asked about an operation and its key: a returned text makes it fail with
        // that message, nullopt lets it go ahead. Only the read of the user record fails here.
        // Since the record does exist, the empty user must come from the failure.
        f.secure->setFailurePolicy([](MemorySecureStore::Op op, const QString &key) -> std::optional<QString> {
            if (op == MemorySecureStore::Op::read && key == QLatin1String("quillet-user"))
                return QStringLiteral("keyring locked");
            return std::nullopt;
        });
        QTest::ignoreMessage(QtWarningMsg, "hydrate: loadUser failed, using default (keyring locked)");
        awaitTask(f.notifier.hydrate());
        QVERIFY(f.notifier.state().hydrated);
        QVERIFY(f.notifier.state().user.isEmpty());
    }

    void hydrateReadsThemeModeAndNeverTheStoredHost_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<ThemeMode>("mode");
        // An invalid QVariant stands for no stored entry; the test body does not insert it.
        QTest::newRow("none") << QVariant() << ThemeMode::system;
        QTest::newRow("light") << QVariant(QStringLiteral("light")) << ThemeMode::light;
        QTest::newRow("dark") << QVariant(QStringLiteral("dark")) << ThemeMode::dark;
        QTest::newRow("wrong case") << QVariant(QStringLiteral("Dark")) << ThemeMode::system;
        QTest::newRow("number") << QVariant(2) << ThemeMode::system;
    }
    void hydrateReadsThemeModeAndNeverTheStoredHost()
    {
        QFETCH(QVariant, stored);
        QFETCH(ThemeMode, mode);
        Fixture f;
        if (stored.isValid())
            f.preferences->values.insert(QStringLiteral("themeMode"), stored);
        // Planted so that a hydrate which trusted the stored host would show up in the final
        // comparison.
        f.preferences->values.insert(QStringLiteral("syncServerHost"), QStringLiteral("https://evil.example"));
        awaitTask(f.notifier.hydrate());
        QCOMPARE(f.notifier.state().settings.themeMode, mode);
        QCOMPARE(f.notifier.state().settings.syncServerHost, QString::fromUtf8(build::apiBaseUrl));
    }

    void hydrateDoesNotPublishWhenPreferencesFail()
    {
        Fixture f;
        f.secure->entries().insert(kUserKey, QStringLiteral(R"({"username":"ann"})"));
        // Failing settings weigh more than a failing user record: hydrate logs and gives up
        // without publishing, so even the readable user seeded above does not reach the state.
        f.preferences->failing = true;
        QTest::ignoreMessage(QtWarningMsg, "hydrate: loadSettings failed (preferences unavailable)");
        awaitTask(f.notifier.hydrate());
        QVERIFY(f.published.isEmpty());
        QVERIFY(!f.notifier.state().hydrated);
        QVERIFY(f.notifier.state().user.isEmpty());
    }

    void hydrateKeepsTokensSetWhileItWaited()
    {
        Fixture f;
        // Deferred operations complete later, which leaves hydrate suspended on the store while
        // the test goes on to set the tokens.
        f.secure->setDeferred(true);
        f.secure->entries().insert(kUserKey, QStringLiteral(R"({"username":"ann"})"));
        auto task = f.notifier.hydrate();
        // Lands between the start and the end of hydrate. Hydrate must therefore merge its results
        // into the state as it is when it finishes; writing back a copy taken at the start would
        // lose both tokens.
        f.notifier.setOidcTokens(QStringLiteral("access"), std::nullopt, QStringLiteral("refresh"));
        awaitTask(std::move(task));
        const QuilletState &s = f.notifier.state();
        QVERIFY(s.hydrated);
        QCOMPARE(s.accessToken, std::optional<QString>(QStringLiteral("access")));
        QCOMPARE(s.refreshToken, std::optional<QString>(QStringLiteral("refresh")));
        QCOMPARE(s.user.username, std::optional<QString>(QStringLiteral("ann")));
    }

    void loadUserStartsRemovingTheOldCardsKeyAndIgnoresItsFailure()
    {
        Fixture f;
        f.secure->entries().insert(QStringLiteral("quillet-cards"), QStringLiteral("old"));
        f.secure->entries().insert(kUserKey, QStringLiteral(R"({"email":"a@b.c"})"));
        UserState user = awaitTask(f.storage->loadUser());
        QCOMPARE(user.email, std::optional<QString>(QStringLiteral("a@b.c")));
        QVERIFY(!f.secure->entries().contains(QStringLiteral("quillet-cards")));
        // Being first in the journal shows that the removal starts before the user record is read.
        QCOMPARE(f.secure->journal().first(), QStringLiteral("start remove quillet-cards"));

        // Empties the journal so that the failure looked for below can only come from the second
        // load. The key is already gone by then, but loadUser tries to remove it again.
        f.secure->clearJournal();
        f.secure->setFailurePolicy([](MemorySecureStore::Op op, const QString &) -> std::optional<QString> {
            if (op == MemorySecureStore::Op::remove)
                return QStringLiteral("cannot delete");
            return std::nullopt;
        });
        user = awaitTask(f.storage->loadUser());
        QCOMPARE(user.email, std::optional<QString>(QStringLiteral("a@b.c")));
        QVERIFY(f.secure->journal().contains(QStringLiteral("fail remove quillet-cards")));
    }

    void signedOutIsPublishedOnce()
    {
        Fixture f;
        f.notifier.setSignedOut();
        // Already signed out, so this call changes nothing and must not notify listeners.
        f.notifier.setSignedOut();
        QCOMPARE(f.published.size(), 1);
        QVERIFY(f.notifier.state().signedOut);
    }

    void signInAfterSignOutClearsTheFlag()
    {
        Fixture f;
        f.notifier.setSignedOut();
        // Setting tokens also resets signedOut, so signing in needs no separate call for it.
        f.notifier.setOidcTokens(QStringLiteral("a"), f.clock->now().addSecs(300), QStringLiteral("r"));
        QVERIFY(!f.notifier.state().signedOut);
        QVERIFY(f.notifier.isOidcAuthenticated());
    }

    void tokensWithoutExpiryKeepThePreviousExpiry()
    {
        Fixture f;
        const QDateTime expiry = f.clock->now().addSecs(60);
        f.notifier.setOidcTokens(QStringLiteral("a1"), expiry, QStringLiteral("r1"));
        // Omitted arguments mean keep, not clear: a2 takes over the expiry and the refresh token
        // given with a1.
        f.notifier.setOidcTokens(QStringLiteral("a2"));
        QCOMPARE(f.notifier.state().tokenExpiry, std::optional<QDateTime>(expiry));
        QCOMPARE(f.notifier.state().refreshToken, std::optional<QString>(QStringLiteral("r1")));
        QCOMPARE(f.notifier.state().accessToken, std::optional<QString>(QStringLiteral("a2")));
        QVERIFY(f.notifier.isOidcAuthenticated());
        // The inherited expiry was 60 seconds ahead, so at 61 it has passed. The new token a3 is
        // stored but still measured against that old expiry, and so does not authenticate.
        f.clock->advance(std::chrono::seconds(61));
        f.notifier.setOidcTokens(QStringLiteral("a3"));
        QVERIFY(f.notifier.state().accessToken.has_value());
        QVERIFY(!f.notifier.isOidcAuthenticated());
    }

    void clearOidcTokensClearsAllThree()
    {
        Fixture f;
        f.notifier.setOidcTokens(QStringLiteral("a"), f.clock->now().addSecs(60), QStringLiteral("r"));
        f.notifier.clearOidcTokens();
        QVERIFY(!f.notifier.state().accessToken);
        QVERIFY(!f.notifier.state().refreshToken);
        QVERIFY(!f.notifier.state().tokenExpiry);
    }

    void setUserPublishesBeforePersisting()
    {
        Fixture f;
        // Keeps the save from completing inside setUser, so the order of publishing and saving can
        // be seen.
        f.secure->setDeferred(true);
        QStringList journalAtPublish;
        // Copies the store's journal at the moment of publishing; an empty copy means no store
        // operation had begun by then. clearUser below publishes again and overwrites it, so it
        // has to be checked before that.
        f.notifier.addListener(
            [&](const QuilletState &, const QuilletState &) { journalAtPublish = f.secure->journal(); });
        UserState user;
        user.username = QStringLiteral("ann");
        user.userId = QStringLiteral("7");
        f.notifier.setUser(user);
        QVERIFY(journalAtPublish.isEmpty());
        QCOMPARE(f.notifier.state().user, user);
        // setUser does not hand back a task to await, so the test polls while the event loop
        // completes the save.
        QTRY_VERIFY(f.secure->entries().contains(kUserKey));
        QCOMPARE(QJsonDocument::fromJson(f.secure->entries().value(kUserKey).toUtf8()).object(), user.toJson());

        f.notifier.clearUser();
        QVERIFY(f.notifier.state().user.isEmpty());
        // Clearing the user overwrites the record with an empty object; the key itself stays in
        // the store.
        QTRY_COMPARE(f.secure->entries().value(kUserKey), QStringLiteral("{}"));
    }

    void failedUserSaveKeepsTheInMemoryUser()
    {
        Fixture f;
        f.secure->setFailurePolicy([](MemorySecureStore::Op, const QString &) -> std::optional<QString> {
            return QStringLiteral("no keyring");
        });
        // Nothing is awaited after setUser, so the warning has to be logged before this test ends.
        // The state keeps the user although nothing was saved.
        QTest::ignoreMessage(QtWarningMsg, "saveUser failed (no keyring)");
        UserState user;
        user.username = QStringLiteral("ann");
        f.notifier.setUser(user);
        QCOMPARE(f.notifier.state().user, user);
    }

    void setThemeModePersistsHostThenMode()
    {
        Fixture f;
        f.notifier.setThemeMode(ThemeMode::dark);
        QCOMPARE(f.notifier.state().settings.themeMode, ThemeMode::dark);
        // Both settings are saved on each change, host first, even though only the mode was
        // altered.
        QCOMPARE(f.preferences->writes, (QStringList{QStringLiteral("syncServerHost"), QStringLiteral("themeMode")}));
        QCOMPARE(f.preferences->values.value(QStringLiteral("themeMode")).toString(), QStringLiteral("dark"));
        QCOMPARE(f.preferences->values.value(QStringLiteral("syncServerHost")).toString(),
                 QString::fromUtf8(build::apiBaseUrl));

        // From here the saved mode stays dark while the state moves on to light: a failed save is
        // logged and not rolled back.
        f.preferences->failing = true;
        QTest::ignoreMessage(QtWarningMsg, "saveSettings failed (preferences unavailable)");
        f.notifier.setThemeMode(ThemeMode::light);
        QCOMPARE(f.notifier.state().settings.themeMode, ThemeMode::light);
    }

    void refreshTokenRoundTripWithStoredAt()
    {
        Fixture f;
        awaitTask(f.credentials.storeRefreshToken(QStringLiteral("r-123")));
        const QJsonObject record = QJsonDocument::fromJson(f.secure->entries().value(kRefreshKey).toUtf8()).object();
        QCOMPARE(record.value(QLatin1String("refreshToken")).toString(), QStringLiteral("r-123"));
        // Checked separately because toInteger turns a value that is not a number into 0 instead
        // of failing.
        QVERIFY(record.value(QLatin1String("storedAt")).isDouble());
        QCOMPARE(record.value(QLatin1String("storedAt")).toInteger(), f.clock->nowMs());
        QCOMPARE(awaitTask(f.credentials.loadRefreshToken()), std::optional<QString>(QStringLiteral("r-123")));
    }

    void invalidRefreshTokenRecordFails_data()
    {
        QTest::addColumn<QString>("stored");
        // A bare token is not accepted as a record; it has to be wrapped in a JSON object.
        QTest::newRow("not JSON") << QStringLiteral("r-123");
        QTest::newRow("array") << QStringLiteral(R"(["r"])");
        QTest::newRow("numeric token") << QStringLiteral(R"({"refreshToken":5,"storedAt":1})");
        QTest::newRow("missing token") << QStringLiteral(R"({"storedAt":1})");
        QTest::newRow("null token") << QStringLiteral(R"({"refreshToken":null})");
    }
    void invalidRefreshTokenRecordFails()
    {
        QFETCH(QString, stored);
        Fixture f;
        f.secure->entries().insert(kRefreshKey, stored);
        // A damaged record is an error for the caller, unlike a missing one, which loads as
        // nullopt, and unlike a damaged user record, which hydrate replaces with a default.
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(f.credentials.loadRefreshToken()));
    }

    void clearAllRemovesEveryKeyInOrderEachAfterThePrevious()
    {
        Fixture f;
        // With deferred operations, removals that overlapped would show as two starts in a row in
        // the journal.
        f.secure->setDeferred(true);
        awaitTask(f.credentials.storeRefreshToken(QStringLiteral("r")));
        f.secure->entries().insert(QStringLiteral("quillet-auth-in-progress"), QStringLiteral("1"));
        // Drops the entries of the storeRefreshToken call above, since the journal is compared as
        // a whole.
        f.secure->clearJournal();
        awaitTask(f.credentials.clearAll());
        QStringList expected;
        // Five keys give ten entries, each start followed directly by its own end. Keys that were
        // never stored are removed too, so the list does not depend on what the store holds.
        for (const char *key : {"quillet-passphrase", "quillet-refresh-token", "quillet-device-key",
                                "quillet-device-wrapped-master", "quillet-auth-in-progress"}) {
            expected << QStringLiteral("start remove ") + QLatin1String(key)
                     << QStringLiteral("end remove ") + QLatin1String(key);
        }
        QCOMPARE(f.secure->journal(), expected);
        QVERIFY(f.secure->entries().isEmpty());
        QCOMPARE(awaitTask(f.credentials.loadRefreshToken()), std::optional<QString>());
    }

    void clearAllStopsAtTheFirstFailure()
    {
        Fixture f;
        f.secure->setFailurePolicy([](MemorySecureStore::Op, const QString &key) -> std::optional<QString> {
            if (key == QLatin1String("quillet-refresh-token"))
                return QStringLiteral("denied");
            return std::nullopt;
        });
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(f.credentials.clearAll()));
        // The device key comes right after the refresh token in the removal order, so a missing
        // start shows that clearAll stopped at the failure. Keys earlier in the order have already
        // been processed, so a failed clearAll can leave a partly cleared store.
        QVERIFY(!f.secure->journal().contains(QStringLiteral("start remove quillet-device-key")));
    }

    void setAuthInProgressRemovesTheMarker()
    {
        Fixture f;
        f.secure->entries().insert(QStringLiteral("quillet-auth-in-progress"), QStringLiteral("1"));
        // The call deletes an existing marker and does not write one.
        awaitTask(f.credentials.setAuthInProgress());
        QVERIFY(!f.secure->entries().contains(QStringLiteral("quillet-auth-in-progress")));
    }

    void refreshTokenIsNotKeptWhenTheStoreIsUnreachable()
    {
        Fixture f;
        f.secure->setFailurePolicy([](MemorySecureStore::Op, const QString &) -> std::optional<QString> {
            return QStringLiteral("no keyring reachable");
        });
        QTest::ignoreMessage(QtWarningMsg, "storeRefreshToken: refresh token not persisted (no keyring reachable)");
        // Returns normally although the write failed; the warning is the only sign that the token
        // was not saved.
        awaitTask(f.credentials.storeRefreshToken(QStringLiteral("secret-r")));
        QVERIFY(f.secure->entries().isEmpty());
        // The token must not end up in the plain preferences as a fallback either.
        QVERIFY(!f.preferences->values.values().contains(QVariant(QStringLiteral("secret-r"))));
    }
    void registryEntriesShareTheStoresAndFollowTheThemeMode()
    {
        auto secure = std::make_shared<MemorySecureStore>();
        auto preferences = std::make_shared<FakePreferences>();
        auto clock = std::make_shared<ManualClock>();
        secure->entries().insert(kUserKey, QStringLiteral(R"({"username":"ann"})"));
        preferences->values.insert(QStringLiteral("themeMode"), QStringLiteral("dark"));
        // The overrides put the test's own stores and clock into the registry. Each is converted
        // to a pointer to its interface, the type under which it is handed to the provider.
        ServiceRegistry registry(
            {overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(secure)),
             overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(preferences)),
             overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock))});
        // Dark is already in the preferences, but nothing is loaded until hydrate runs, so the
        // initial mode is still system.
        QCOMPARE(registry.read(themeModeProvider), ThemeMode::system);
        QList<ThemeMode> modes;
        // Declared after modes, so it is destroyed first and its callback cannot outlive the list
        // it appends to.
        RegistryWatcher watcher(registry, nullptr);
        watcher.listen(themeModeProvider, [&modes](ThemeMode, ThemeMode next) { modes.append(next); });

        // owner gives the notifier itself, on which changes are made, while read on the same
        // provider gives its current state.
        auto notifier = registry.owner(storeProvider);
        awaitTask(notifier->hydrate());
        QVERIFY(registry.read(storeProvider).hydrated);
        QCOMPARE(registry.read(storeProvider).user.username, std::optional<QString>(QStringLiteral("ann")));
        // Changes the state but not the theme mode, so the watcher must stay silent: the list
        // below holds dark from hydrate and light from setThemeMode, with nothing in between.
        notifier->setOidcTokens(QStringLiteral("a"), clock->now().addSecs(60));
        notifier->setThemeMode(ThemeMode::light);
        QCOMPARE(modes, (QList<ThemeMode>{ThemeMode::dark, ThemeMode::light}));

        auto credentials = registry.read(sessionCredentialsProvider);
        awaitTask(credentials->storeRefreshToken(QStringLiteral("r")));
        // Looking in the test's own store shows that the registry built the credentials service on
        // the overridden one.
        QVERIFY(secure->entries().contains(kRefreshKey));
    }
};

// Creates a QCoreApplication, so the awaited tasks have an event loop and no display is needed.
QTEST_GUILESS_MAIN(TestQuilletStore)
#include "tst_quilletstore.moc"
