// End-to-end tests of the server's life cycle: a clean stop while a stream runs, the refusal of a non-loopback
// address, and the storage of a data folder that an older or a newer server wrote.
#include "support/serverlauncher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

using namespace mirelune;

namespace {

// Runs `sql` (any number of statements) on the database file at `path`; the error text when it fails.
QString execute(const QString &path, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    QString error;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        error = QStringLiteral("cannot open ") + path;
    } else {
        char *message = nullptr;
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK)
            error = QString::fromUtf8(message ? message : "failed");
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return error;
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

QStringList namesOf(const QJsonArray &list, const QString &key)
{
    QStringList names;
    for (const QJsonValue &value : list)
        names << value.toObject().value(key).toString();
    return names;
}

} // namespace

class TestServerLifecycle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shutdownIsCleanWhileStreaming()
    {
        ServerLauncher server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        QTcpSocket listener;
        listener.connectToHost(server.baseUrl().host(), static_cast<quint16>(server.baseUrl().port()));
        QVERIFY(listener.waitForConnected(5000));
        listener.write("GET /stream/mp3 HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(listener.bytesAvailable() > 4000, 60000);
        const DevTokens tokens = server.signIn(QStringLiteral("alice"));
        QVERIFY2(tokens.isValid(), qPrintable(tokens.error));

        QCOMPARE(server.stop(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(listener.state(), QAbstractSocket::UnconnectedState, 5000);
        // The write-ahead log was folded into the database by the last close.
        QVERIFY(!QFile::exists(server.dataDir() + QStringLiteral("/mirelune.db-wal")));
        QVERIFY(server.output().contains(QStringLiteral("stopped")));
    }

    // A caller may stop the server as soon as it has read the listening line; the server must not miss that
    // request in the moment before its accept loop runs. The launcher is too slow to meet that moment, so the
    // server is started here with a pipe read at once; several rounds, since the moment is short.
    void stopsWhenAskedRightAfterItListens()
    {
        QTemporaryDir dir;
        const std::string data = QString(dir.path() + QStringLiteral("/data")).toStdString();
        for (int round = 0; round < 8; ++round) {
            int out[2];
            QVERIFY(::pipe(out) == 0);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, out[0]);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            std::vector<std::string> args{
                ServerLauncher::serverPath().toStdString(),   "--port", "0", "--data", data, "--media-cache",
                ServerLauncher::mediaCacheDir().toStdString()};
            std::vector<char *> argv;
            for (std::string &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            pid_t pid = -1;
            QCOMPARE(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            ::close(out[1]);
            std::string output;
            char buffer[256];
            while (output.find("listening on") == std::string::npos || output.back() != '\n') {
                const ssize_t got = ::read(out[0], buffer, sizeof buffer);
                if (got <= 0)
                    break;
                output.append(buffer, static_cast<std::size_t>(got));
            }
            ::kill(pid, SIGTERM);
            int status = -1;
            QElapsedTimer waited;
            waited.start();
            while (::waitpid(pid, &status, WNOHANG) == 0 && waited.elapsed() < 10000)
                QTest::qWait(10);
            const bool stopped = waited.elapsed() < 10000;
            if (!stopped) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            ::close(out[0]);
            QVERIFY2(output.find("listening on") != std::string::npos, output.c_str());
            QVERIFY2(stopped, qPrintable(QStringLiteral("round %1: the server kept running").arg(round)));
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }

    // A data folder made by the server before its storage had versions (earlierlayout.sql: that server's schema
    // and a few of its rows) is taken over as it is: every feature records its version, nothing is seeded again,
    // and every user finds their data. A folder that claims a newer version than this server knows is refused,
    // untouched.
    void takesOverTheEarlierLayoutAndRefusesANewerOne()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/data");
        const QString database = data + QStringLiteral("/mirelune.db");
        ServerLauncher server;
        // A first start makes server.json with the development users (and passwords the launcher keeps).
        QVERIFY2(server.start({QStringLiteral("--data"), data}), qPrintable(server.output()));
        QCOMPARE(server.stop(), 0);
        QFile config(data + QStringLiteral("/server.json"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QByteArray fixture;
        {
            QFile file(QFINDTESTDATA("server/app/earlierlayout.sql"));
            QVERIFY2(file.open(QIODevice::ReadOnly), "earlierlayout.sql");
            fixture = file.readAll();
        }
        for (const QJsonValue &user : QJsonDocument::fromJson(config.readAll()).object().value(u"users").toArray())
            fixture.replace(QByteArray("@" + user[u"username"].toString().toUtf8() + "@"),
                            user[u"subject"].toString().toUtf8());
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(database + QString::fromLatin1(suffix));
        QCOMPARE(execute(database, fixture), QString());

        QVERIFY2(server.start({QStringLiteral("--data"), data}), qPrintable(server.output()));
        QCOMPARE(server.databaseRow("SELECT group_concat(feature || '=' || version, ' ') FROM "
                                    "(SELECT * FROM schema_versions ORDER BY feature)"),
                 QStringList{QStringLiteral(
                     "catalogue=1 config=1 devices=1 feedback=1 identity=1 mystations=1 podcasts=2 recordings=1")});
        // The catalogue and the podcasts were there: no second sample set.
        QCOMPARE(namesOf(server.request("GET", QStringLiteral("/api/radio/stations/topvote/100")).array(),
                         QStringLiteral("stationuuid")),
                 (QStringList{QStringLiteral("de3ef5df-f9df-46c4-8d02-7f99249bc5a3"),
                              QStringLiteral("1f6aec01-064f-41a2-9694-0a93063e7ece")}));
        QCOMPARE(namesOf(server.request("GET", QStringLiteral("/api/podcasts/shows")).array(), QStringLiteral("title")),
                 QStringList{QStringLiteral("The Lighthouse Hour")});

        const DevTokens alice = server.signIn(QStringLiteral("alice"));
        const DevTokens bob = server.signIn(QStringLiteral("bob"));
        QVERIFY2(alice.isValid() && bob.isValid(), qPrintable(alice.error + bob.error));
        const auto get = [&server](const QString &path, const DevTokens &tokens) {
            return server.request("GET", path, {}, bearer(tokens.accessToken));
        };
        QCOMPARE(server.request("POST", QStringLiteral("/api/register-oidc"), "{}", bearer(alice.accessToken)).status,
                 409);
        QCOMPARE(namesOf(get(QStringLiteral("/api/my-stations"), alice).array(), QStringLiteral("stationuuid")),
                 QStringList{QStringLiteral("harbour-fm")});
        QCOMPARE(namesOf(get(QStringLiteral("/api/my-stations"), bob).array(), QStringLiteral("stationuuid")),
                 QStringList{QStringLiteral("bobs")});
        QCOMPARE(namesOf(get(QStringLiteral("/api/recordings/folders"), alice).array(), QStringLiteral("name")),
                 QStringList{QStringLiteral("Evening shows")});
        QCOMPARE(namesOf(get(QStringLiteral("/api/podcasts/subscriptions"), alice).array(), QStringLiteral("show_id")),
                 QStringList{QStringLiteral("128ac34ffba458d6")});
        QCOMPARE(get(QStringLiteral("/api/podcasts/episodes/442fe0a906e354202813/position"), alice)
                     .object()
                     .value(u"position_seconds")
                     .toInt(),
                 42);
        QCOMPARE(get(QStringLiteral("/api/podcasts/now-playing"), alice).object().value(u"device_name").toString(),
                 QStringLiteral("Desk"));
        QCOMPARE(server.stop(), 0);

        QCOMPARE(execute(database, "UPDATE schema_versions SET version = 99 WHERE feature = 'recordings'"), QString());
        const QByteArray before = digestOf(database);
        QVERIFY(!server.start({QStringLiteral("--data"), data}));
        QVERIFY2(server.output().contains(QStringLiteral("was written by a newer mirelune-server: its recordings "
                                                         "storage is at version 99")),
                 qPrintable(server.output()));
        QCOMPARE(digestOf(database), before);
    }

    void refusesNonLoopbackAddresses()
    {
        QProcess process;
        process.start(ServerLauncher::serverPath(),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--bind"),
                       QStringLiteral("0.0.0.0"), QStringLiteral("--data"),
                       QDir::tempPath() + QStringLiteral("/mirelune-never-created")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("--allow-remote"));
        QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/mirelune-never-created")));
    }
};

QTEST_GUILESS_MAIN(TestServerLifecycle)
#include "tst_serverlifecycle.moc"
