// End-to-end tests of the account calls and of the development users across restarts: registration, account
// deletion, and the users and sessions kept in the data folder.
#include "support/serverlauncher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;

// The first three tests share one server, so accounts made by one are still there for the next. Qt
// Test runs the slots in the order they are declared, and that order matters: registerThenConflict
// expects alice to be unregistered, and deletingTheAccountEndsItsSessions expects the same of bob.
// The two restart tests start servers of their own over a temporary data folder, so stopping them
// leaves the shared one running.
class TestServerAccount : public QObject {
    Q_OBJECT

private:
    ServerLauncher m_server;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.output())); }

    void registerThenConflict()
    {
        const DevTokens tokens = m_server.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        const ServerReply first =
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(tokens.accessToken));
        // This 200 depends on alice not having been registered on this server before; a test that
        // registers her must come later.
        QCOMPARE(first.status, 200);
        const QJsonObject user = first.object();
        QVERIFY(!user.value(QStringLiteral("user_id")).toString().isEmpty());
        QCOMPARE(user.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));

        // The same token and body are sent again. The identity now has an account, so the answer
        // is a conflict with a message, not a second account.
        const ServerReply second =
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(tokens.accessToken));
        QCOMPARE(second.status, 409);
        QVERIFY(!second.object().value(QStringLiteral("message")).toString().isEmpty());
    }

    void deletingTheAccountEndsItsSessions()
    {
        const DevTokens tokens = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        const ServerReply registered =
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(tokens.accessToken));
        QCOMPARE(registered.status, 200);
        // Kept for the comparison at the end, where the new account must have a different id.
        const QString firstId = registered.object().value(QStringLiteral("user_id")).toString();

        const ServerReply deleted =
            m_server.request("DELETE", QStringLiteral("/api/account"), {}, bearer(tokens.accessToken));
        QCOMPARE(deleted.status, 200);
        // An empty or malformed body parses to a null document, for which isObject() is false.
        QVERIFY(QJsonDocument::fromJson(deleted.body).isObject());
        // The token has not reached its normal expiry, so 401 shows that the deletion itself ended
        // the session. A token that still worked would register the user again and give 200.
        QCOMPARE(
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(tokens.accessToken)).status,
            401);
        // The refresh token has to end with the account too, or a client could use it to get new
        // access tokens.
        const ServerReply refresh =
            m_server.tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                   {QStringLiteral("client_id"), QStringLiteral("mirelune-desktop")},
                                   {QStringLiteral("refresh_token"), tokens.refreshToken}});
        QCOMPARE(refresh.status, 400);

        // Signing in again registers afresh.
        const DevTokens again = m_server.signIn(QStringLiteral("bob"));
        QVERIFY2(again.isValid(), qPrintable(again.error));
        const ServerReply reregistered =
            m_server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(again.accessToken));
        QCOMPARE(reregistered.status, 200);
        QVERIFY(reregistered.object().value(QStringLiteral("user_id")).toString() != firstId);
    }

    // Every feature keeps its own rows of a user; deleting the account removes all of them, and only that user's.
    void deletingTheAccountErasesWhatEveryFeatureKept()
    {
        const DevTokens alice = m_server.signIn(QStringLiteral("alice"));
        const DevTokens bob = m_server.signIn(QStringLiteral("bob"));
        // Both error texts are joined, so the message shows whichever sign-in failed.
        QVERIFY2(alice.isValid() && bob.isValid(), qPrintable(alice.error + bob.error));
        // On an empty list at(0) gives an undefined value and the chain ends in an empty string,
        // so a missing show or episode is caught by the check below rather than here.
        const QString show = m_server.request("GET", QStringLiteral("/api/podcasts/shows?limit=1"))
                                 .array()
                                 .at(0)
                                 .toObject()
                                 .value(QStringLiteral("show_id"))
                                 .toString();
        const QString episode = m_server.request("GET", QStringLiteral("/api/podcasts/shows/%1/episodes").arg(show))
                                    .array()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("episode_id"))
                                    .toString();
        QVERIFY(!show.isEmpty() && !episode.isEmpty());
        const auto json = [](const QJsonObject &object) {
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        // Each entry is a call that stores something for the signed-in user and the table where it
        // ends up. The check after the deletion relies on each call leaving exactly one row per
        // user. A new feature that keeps rows of a user needs an entry here to be covered.
        const struct {
            QByteArray method;
            QString path;
            QByteArray body;
            const char *table;
        } kept[] = {
            {"POST", QStringLiteral("/api/feedback"),
             json({{u"message"_qs, u"hello"_qs},
                   {u"appVersion"_qs, u"1.0"_qs},
                   {u"platform"_qs, u"linux"_qs},
                   {u"deviceInfo"_qs, u"test"_qs}}),
             "feedback"},
            {"PUT", QStringLiteral("/api/my-stations/mine"),
             json({{u"name"_qs, u"Mine"_qs}, {u"url"_qs, u"http://127.0.0.1:1/x"_qs}}), "my_stations"},
            {"POST", QStringLiteral("/api/podcasts/subscriptions"), json({{u"show_id"_qs, show}}),
             "podcast_subscriptions"},
            {"PUT", QStringLiteral("/api/podcasts/episodes/%1/position").arg(episode),
             json({{u"position_seconds"_qs, 5}, {u"client_updated_at"_qs, u"2024-01-01T00:00:00Z"_qs}}),
             "podcast_positions"},
            {"PUT", QStringLiteral("/api/podcasts/now-playing"),
             json({{u"item"_qs, QJsonObject{{u"type"_qs, u"episode"_qs}}},
                   {u"position_seconds"_qs, 1},
                   {u"is_playing"_qs, true},
                   {u"device_id"_qs, u"d"_qs},
                   {u"device_name"_qs, u"n"_qs}}),
             "podcast_now_playing"},
            {"POST", QStringLiteral("/api/recordings/folders"), json({{u"name"_qs, u"Shows"_qs}}), "recording_folders"},
        };
        // Both users make every call, so each table also holds a row that has to outlive the
        // deletion.
        for (const DevTokens *tokens : {&alice, &bob}) {
            for (const auto &call : kept) {
                const ServerReply reply =
                    m_server.request(call.method, call.path, call.body, bearer(tokens->accessToken));
                // Integer division accepts the whole 2xx range: 201 / 100 is 2, while 404 / 100 is
                // 4.
                QVERIFY2(reply.status / 100 == 2, qPrintable(call.path + QStringLiteral(": ") + reply.error()));
            }
        }
        // Counts the rows of all users together. A table name cannot be bound as an SQL parameter,
        // so it is joined into the text; the names come from the fixed list above.
        const auto rowsOf = [this](const char *table) {
            return m_server.databaseRow(QByteArray(QByteArray("SELECT count(*) FROM ") + table).constData())
                .value(0)
                .toInt();
        };
        // Counts are taken just before the deletion and compared as differences, so rows from
        // earlier tests do no harm. before[i] belongs to kept[i], so both must be walked in the
        // same order.
        QList<int> before;
        for (const auto &call : kept)
            before.append(rowsOf(call.table));
        QCOMPARE(m_server.request("DELETE", QStringLiteral("/api/account"), {}, bearer(bob.accessToken)).status, 200);
        // With one row each for alice and bob a count goes from 2 to 1. Still 2 would mean that
        // bob's row was left behind, and 0 that alice's went with it.
        for (qsizetype i = 0; i < before.size(); ++i)
            QVERIFY2(rowsOf(kept[i].table) == before[i] - 1, kept[i].table);
        // The counts do not tell whose row went. Alice still seeing her one station shows that it
        // was not hers.
        QCOMPARE(
            m_server.request("GET", QStringLiteral("/api/my-stations"), {}, bearer(alice.accessToken)).array().size(),
            1);
    }
    void restartKeepsUsersAndSessions()
    {
        // Declared before the launcher and so destroyed after it: the folder is removed only once
        // the launcher is gone, also when a failed check leaves the function early.
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/data");
        ServerLauncher first;
        QVERIFY2(first.start({QStringLiteral("--data"), data}), qPrintable(first.output()));
        const QString password = first.userPassword(QStringLiteral("alice"));
        QVERIFY(!password.isEmpty());
        const DevTokens tokens = first.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));
        // The first run must have ended before the second opens the same data folder.
        QCOMPARE(first.stop(), 0);

        // Same launcher, same data: the passwords are not printed again, but still work.
        QVERIFY2(first.start({QStringLiteral("--data"), data}), qPrintable(first.output()));
        // The output covers both runs, so one match is the line from the first start; a second
        // match would mean that the password was printed again.
        QCOMPARE(first.output().count(QStringLiteral("dev user alice")), 1);
        // This token was issued by the previous process, so accepting it shows that sessions are
        // read back from the data folder.
        const ServerReply refresh =
            first.tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                {QStringLiteral("client_id"), QStringLiteral("mirelune-desktop")},
                                {QStringLiteral("refresh_token"), tokens.refreshToken}});
        QCOMPARE(refresh.status, 200);
        QVERIFY(first.signIn(QStringLiteral("alice")).isValid());
        QCOMPARE(first.stop(), 0);
    }

    void newPasswordsKeepIdentities()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/data");
        ServerLauncher server;
        QVERIFY2(server.start({QStringLiteral("--data"), data}), qPrintable(server.output()));
        const QString oldPassword = server.userPassword(QStringLiteral("bob"));
        const DevTokens before = server.signIn(QStringLiteral("bob"));
        QVERIFY2(before.isValid(), qPrintable(before.error));
        // Registering before the restart leaves the mark that the last check looks for.
        const ServerReply registered =
            server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(before.accessToken));
        QCOMPARE(registered.status, 200);
        QCOMPARE(server.stop(), 0);

        QVERIFY2(server.start({QStringLiteral("--data"), data, QStringLiteral("--new-passwords")}),
                 qPrintable(server.output()));
        const QString newPassword = server.userPassword(QStringLiteral("bob"));
        // Being different is not enough, since an empty string would also differ from the old
        // password.
        QVERIFY(!newPassword.isEmpty() && newPassword != oldPassword);
        const DevTokens after = server.signIn(QStringLiteral("bob"));
        QVERIFY2(after.isValid(), qPrintable(after.error));
        // Same identity: already registered.
        QCOMPARE(server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(after.accessToken)).status,
                 409);
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc include below is
// required because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestServerAccount)
#include "tst_serveraccount.moc"
