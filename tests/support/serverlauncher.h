#pragma once

// Starts the reference backend (mirelune-server) for end-to-end tests: a free loopback port, a private data
// directory, the shared test media cache. Also signs development users in the way the program does.
//
//   ServerLauncher server;
//   QVERIFY2(server.start(), qPrintable(server.output()));          // --port 0 --seed 1 --media-cache ...
//   const auto reply = server.request("GET", "/api/radio/countries");
//   QCOMPARE(reply.status, 200);
//   const DevTokens tokens = server.signIn(QStringLiteral("alice"));  // sign-in form + token endpoint, with PKCE
//   server.request("POST", "/api/register-oidc", "{}", {{"Authorization", "Bearer " + tokens.accessToken.toUtf8()}});

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <utility>

class QProcess;
class QTemporaryDir;

namespace mirelune {

struct DevTokens {
    QString accessToken;
    QString refreshToken;
    QString idToken;
    qint64 expiresIn = 0;
    // Empty on success; otherwise what went wrong, for the test's failure message.
    QString error;

    bool isValid() const { return error.isEmpty() && !accessToken.isEmpty(); }
};

struct ServerReply {
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &name) const;
    // The body read as JSON (empty when it is not the kind asked for).
    QJsonObject object() const;
    QJsonArray array() const;
    // The "error" text of a refusal.
    QString error() const;
};

// The Authorization header of a signed-in call.
QList<std::pair<QByteArray, QByteArray>> bearer(const QString &accessToken);

class ServerLauncher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerLauncher)
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    explicit ServerLauncher(QObject *parent = nullptr);
    ~ServerLauncher() override;

    // Sets a variable of the server's environment for the next start (for example PATH with a stand-in program).
    void setEnvironmentValue(const QString &name, const QString &value);

    // Whether the server may fetch loopback and private addresses (stream discovery of the test pages it serves
    // itself). On by default; a test of the refusals turns it off before start().
    void setAllowLocalFetch(bool allow) { m_allowLocalFetch = allow; }

    // Starts the server and waits (at most 30 s) until it listens. `extraArgs` may override the defaults, for
    // example "--token-lifetime" "1" or "--data" with a directory of the test's own. The server runs on an offset
    // clock (its "--clock-offset-file", unless `extraArgs` name one) that setClockOffset() moves.
    bool start(const QStringList &extraArgs = {});
    // SIGTERM, then waits for the exit. Returns the exit code (-1 when it had to be killed or was not running).
    int stop();
    bool isRunning() const;

    QUrl baseUrl() const { return m_baseUrl; }
    QUrl url(const QString &pathAndQuery) const;
    QString dataDir() const;
    // The development user's password as the server printed it at the first start of its data directory.
    QString userPassword(const QString &user) const;
    // Everything the server printed (standard output and error), for failure messages.
    QString output() const;

    // Moves the server's clock to `seconds` after the real time (negative: before), so that expiry is reached
    // without waiting. Takes effect with the server's next look at the time.
    bool setClockOffset(qint64 seconds);

    // The first row of a query against the server's database (read beside the running server), as texts.
    QStringList databaseRow(const char *sql) const;

    // One synchronous request against the server (30 s at most). Redirects are not followed.
    ServerReply request(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                        const Headers &headers = {});
    // Signs `user` in as the program does: the sign-in form (acting as the browser), then the token endpoint
    // with the PKCE verifier.
    DevTokens signIn(const QString &user, const QString &clientId = QStringLiteral("mirelune-desktop"));
    // The first half of signIn: the authorisation code for a loopback redirect URI, and its verifier.
    struct Authorization {
        QString code;
        QString verifier;
        QString redirectUri;
        QString error;
    };
    Authorization authorize(const QString &user, const QString &clientId = QStringLiteral("mirelune-desktop"));
    // POSTs a form to the token endpoint.
    ServerReply tokenRequest(const QList<std::pair<QString, QString>> &fields);

    static QString serverPath();
    static QString mediaCacheDir();

private:
    void readOutput();

    QProcess *m_process = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dataDir;
    QString m_clockFile;
    QUrl m_baseUrl;
    QByteArray m_stdout;
    QByteArray m_log;
    QList<std::pair<QString, QString>> m_passwords;
    QList<std::pair<QString, QString>> m_environment;
    bool m_allowLocalFetch = true;
};

} // namespace mirelune
