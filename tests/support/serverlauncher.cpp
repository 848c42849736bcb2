/*
 * Runs mirelune-server as a child process and talks to it over HTTP in blocking calls. start()
 * assembles the command line and waits in a local event loop until readOutput() has parsed the
 * server's address from its standard output into m_baseUrl. That address is the base of each
 * request(), and the passwords parsed from the same output are what authorize() types into the
 * sign-in form. signIn() chains authorize() and tokenRequest() and reports a failure of either in
 * DevTokens::error. The temporary directory, the passwords and the log outlive stop(), so a second
 * start() continues with the same data.
 */
#include "serverlauncher.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <sqlite3.h>

namespace mirelune {

namespace {

// PKCE wants this alphabet without padding: 32 bytes become 43 characters with no '=' at the end.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Draws from the operating system's generator. Each byte of the uninitialised array is overwritten
// before it is encoded; 16 bytes give 22 characters.
QString randomBase64Url(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (auto &b : data)
        b = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return base64Url(data);
}

// Keys and values are both percent-encoded, so an '&', '=' or '+' inside a value cannot split or
// change a field; "openid profile" becomes openid%20profile. The result serves as a query string
// as well as a form body.
QByteArray formBody(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &[key, value] : fields) {
        // Even an empty key with an empty value adds '=', so the body is empty only before the
        // first field.
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

} // namespace

// The first match wins when a header was sent twice. An absent header and an empty one look the
// same to the caller.
QByteArray ServerReply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QJsonObject ServerReply::object() const
{
    return QJsonDocument::fromJson(body).object();
}

QJsonArray ServerReply::array() const
{
    return QJsonDocument::fromJson(body).array();
}

// Also empty when the body is not a JSON object or its "error" is not a string, so an empty text
// alone does not prove success; check the status too.
QString ServerReply::error() const
{
    return object().value(QStringLiteral("error")).toString();
}

ServerLauncher::Headers bearer(const QString &accessToken)
{
    return {{"Authorization", "Bearer " + accessToken.toUtf8()}};
}

ServerLauncher::ServerLauncher(QObject *parent) : QObject(parent) {}

// Has to stop the server here, while m_dir still exists: the members are destroyed after this
// body, and with them the directory the server works in. May block for up to 25 seconds, 20 for a
// polite exit and 5 after the kill.
ServerLauncher::~ServerLauncher()
{
    stop();
}

// Without the build's definition the bare name is returned, which QProcess looks up in PATH.
QString ServerLauncher::serverPath()
{
#ifdef MIRELUNE_SERVER_PATH
    return QStringLiteral(MIRELUNE_SERVER_PATH);
#else
    return QStringLiteral("mirelune-server");
#endif
}

// An empty string means that no cache was configured; start() then leaves out --media-cache.
QString ServerLauncher::mediaCacheDir()
{
#ifdef MIRELUNE_TEST_MEDIA_CACHE
    return QStringLiteral(MIRELUNE_TEST_MEDIA_CACHE);
#else
    return QString();
#endif
}

// Removing the old entry first keeps one entry per name, with the latest value. start() does not
// clear the list, so a value applies to each later start as well.
void ServerLauncher::setEnvironmentValue(const QString &name, const QString &value)
{
    m_environment.removeIf([&](const auto &entry) { return entry.first == name; });
    m_environment.append({name, value});
}

bool ServerLauncher::start(const QStringList &extraArgs)
{
    // Comes before the clearing below, because stop() reads the old server's last output and could
    // otherwise leave its lines or its address behind for the new one.
    stop();
    m_stdout.clear();
    m_baseUrl = QUrl();
    // Port 0 lets the system choose a free port; the real number is known only from the server's
    // "listening on" line.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("1")};
    // Created once per launcher, so that a restart finds the data of the run before.
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid())
            return false;
    }
    // The launcher must know the directory even when the caller chose it, as dataDir() and
    // databaseRow() use it. Only the form with two list entries is recognised: {"--data",
    // "/tmp/x"} has its value at index 0 + 1. With "--data" as the last entry, value() gives an
    // empty string.
    if (!extraArgs.contains(QStringLiteral("--data"))) {
        m_dataDir = m_dir->path() + QStringLiteral("/data");
        args << QStringLiteral("--data") << m_dataDir;
    } else {
        m_dataDir = extraArgs.value(extraArgs.indexOf(QStringLiteral("--data")) + 1);
    }
    // Only the path is settled here. setClockOffset() writes the file later, under whichever name
    // was chosen.
    if (!extraArgs.contains(QStringLiteral("--clock-offset-file"))) {
        m_clockFile = m_dir->path() + QStringLiteral("/clock-offset");
        args << QStringLiteral("--clock-offset-file") << m_clockFile;
    } else {
        m_clockFile = extraArgs.value(extraArgs.indexOf(QStringLiteral("--clock-offset-file")) + 1);
    }
    const QString cache = mediaCacheDir();
    if (!cache.isEmpty() && !extraArgs.contains(QStringLiteral("--media-cache")))
        args << QStringLiteral("--media-cache") << cache;
    if (m_allowLocalFetch)
        args << QStringLiteral("--allow-local-fetch");
    // --port and --seed are not filtered out above, so an override of them appears twice on the
    // command line, the caller's value second.
    args << extraArgs;

    m_process = new QProcess(this);
    // setProcessEnvironment() replaces the whole environment, hence the copy of the system's one
    // as the base; otherwise the server would lose PATH and the rest.
    if (!m_environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : std::as_const(m_environment))
            environment.insert(name, value);
        m_process->setProcessEnvironment(environment);
    }
    // Connected before the loop's own slot further down. Slots run in the order of connection, so
    // m_baseUrl is already parsed when that slot tests it.
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ServerLauncher::readOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &ServerLauncher::readOutput);
    m_process->start(serverPath(), args);
    // On failure the QProcess object stays in m_process until the next stop() or start() disposes
    // of it.
    if (!m_process->waitForStarted(10000)) {
        m_log += "cannot start " + serverPath().toUtf8() + "\n";
        return false;
    }
    // The loop ends in one of three ways: the address was read, the server exited early, or 30
    // seconds passed. Only the first makes start() return true; after a timeout the server keeps
    // running until stop().
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(m_process, &QProcess::readyReadStandardOutput, &loop, [this, &loop] {
        if (m_baseUrl.isValid())
            loop.quit();
    });
    connect(m_process, &QProcess::finished, &loop, &QEventLoop::quit);
    timeout.start(30000);
    // Output or even the exit may have come before the connections above were made. Reading once
    // by hand and checking the state avoids waiting for a signal that has already passed.
    readOutput();
    if (!m_baseUrl.isValid() && m_process->state() == QProcess::Running)
        loop.exec();
    return m_baseUrl.isValid();
}

void ServerLauncher::readOutput()
{
    if (!m_process)
        return;
    const QByteArray err = m_process->readAllStandardError();
    const QByteArray out = m_process->readAllStandardOutput();
    // Within one read the error text is put before the standard output, so the log does not show
    // the exact order between the two.
    m_log += err + out;
    // Above 512 KiB the log is cut to its last 256 KiB, so it may then begin in the middle of a
    // line. Parsing uses m_stdout and is not affected.
    if (m_log.size() > 512 * 1024)
        m_log = m_log.right(256 * 1024);
    m_stdout += out;
    static const QRegularExpression listening(QStringLiteral("^mirelune-server listening on (http://\\S+)$"));
    static const QRegularExpression devUser(QStringLiteral("^dev user (\\S+) password (\\S+)$"));
    while (true) {
        const qsizetype end = m_stdout.indexOf('\n');
        if (end < 0)
            break;
        const QString line = QString::fromUtf8(m_stdout.left(end)).trimmed();
        m_stdout.remove(0, end + 1);
        if (const auto match = listening.match(line); match.hasMatch()) {
            m_baseUrl = QUrl(match.captured(1));
        } else if (const auto user = devUser.match(line); user.hasMatch()) {
            // A server started on another data directory may print a new password for the same
            // user; the latest one counts.
            m_passwords.removeIf([&](const auto &entry) { return entry.first == user.captured(1); });
            m_passwords.append({user.captured(1), user.captured(2)});
        }
    }
}

// A server that had already exited by itself still yields its exit code here; a crash gives -1.
int ServerLauncher::stop()
{
    if (!m_process)
        return -1;
    int code = -1;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (m_process->waitForFinished(20000)) {
            code = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
        } else {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    } else {
        code = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }
    // Must run while m_process is set, since readOutput() returns at once without it. This is how
    // the server's last messages reach output().
    readOutput();
    // No slot of this object runs for the old process from here on. deleteLater() keeps the
    // process object alive until control is back in the event loop, so stop() may be called from
    // one of its signals.
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    return code;
}

bool ServerLauncher::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// Plain joining of texts: the path must begin with '/' and already be percent-encoded. Before a
// successful start the base is empty and the result is no usable address.
QUrl ServerLauncher::url(const QString &pathAndQuery) const
{
    return QUrl(m_baseUrl.toString() + pathAndQuery);
}

QString ServerLauncher::dataDir() const
{
    return m_dataDir;
}

// Empty for a user the server has not printed. The entries survive a restart, as start() does not
// clear them.
QString ServerLauncher::userPassword(const QString &user) const
{
    for (const auto &[name, password] : m_passwords)
        if (name == user)
            return password;
    return QString();
}

QString ServerLauncher::output() const
{
    return QString::fromUtf8(m_log);
}

// False before the first start(), when there is no file name yet. A failed write() makes commit()
// return false, so its own result need not be looked at.
bool ServerLauncher::setClockOffset(qint64 seconds)
{
    // Replaced whole, so the server never reads it half written.
    QSaveFile file(m_clockFile);
    if (m_clockFile.isEmpty() || !file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(seconds));
    return file.commit();
}

// An empty list stands for several cases alike: no database, an SQL error or no matching row. A
// NULL column becomes a null string, so the columns keep their positions.
QStringList ServerLauncher::databaseRow(const char *sql) const
{
    sqlite3 *db = nullptr;
    QStringList row;
    const QByteArray path = (m_dataDir + QStringLiteral("/mirelune.db")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)));
        }
        sqlite3_finalize(stmt);
    }
    // Needed after a failed open too, because SQLite usually hands out a handle even then. Closing
    // a null handle does nothing.
    sqlite3_close(db);
    return row;
}

// Waits in a nested event loop, so timers and slots of the test run meanwhile, including simulated
// servers in the same thread. Each call has its own manager, which means that no cookies or
// connections carry over from one request to the next.
ServerReply ServerLauncher::request(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                                    const Headers &headers)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url(pathAndQuery));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(30000);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // A body counts as JSON unless the caller names a type; the form posts below therefore pass
    // theirs.
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    ServerReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        result.headers.append({pair.first, pair.second});
    reply->deleteLater();
    return result;
}

// Plays the browser's part: fetches the form, posts it with the user's password and takes the code
// from the redirect. The redirect port lies between 49152 and 59151. On failure only `error`
// tells, as the verifier and redirect URI are filled in already.
ServerLauncher::Authorization ServerLauncher::authorize(const QString &user, const QString &clientId)
{
    Authorization result;
    result.verifier = randomBase64Url(32);
    // Nothing listens here: the redirect is read from the Location header instead of followed.
    result.redirectUri = QStringLiteral("http://localhost:%1").arg(49152 + QRandomGenerator::global()->bounded(10000));
    const QString state = randomBase64Url(16);
    // The challenge is the SHA-256 of the verifier's 43 characters as text, not of the 32 random
    // bytes behind them. The token endpoint repeats this calculation from the verifier that
    // signIn() sends.
    const QList<std::pair<QString, QString>> params = {
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("redirect_uri"), result.redirectUri},
        {QStringLiteral("scope"), QStringLiteral("openid profile email offline_access")},
        {QStringLiteral("state"), state},
        {QStringLiteral("code_challenge"),
         base64Url(QCryptographicHash::hash(result.verifier.toUtf8(), QCryptographicHash::Sha256))},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    const ServerReply page =
        request("GET", QStringLiteral("/oauth/v2/authorize?") + QString::fromLatin1(formBody(params)));
    if (page.status != 200 || !page.body.contains("<form")) {
        result.error = QStringLiteral("sign-in page: HTTP %1").arg(page.status);
        return result;
    }
    // The post repeats the parameters of the page request and adds the credentials.
    auto fields = params;
    fields.append({QStringLiteral("username"), user});
    fields.append({QStringLiteral("password"), userPassword(user)});
    fields.append({QStringLiteral("action"), QStringLiteral("signin")});
    const ServerReply posted = request("POST", QStringLiteral("/oauth/v2/authorize"), formBody(fields),
                                       {{"Content-Type", "application/x-www-form-urlencoded"}});
    const QUrl location(QString::fromUtf8(posted.header("Location")));
    const QUrlQuery query(location);
    // A refused sign-in ends here whether it shows the form again or redirects without a code; the
    // message carries the status and the redirect's target.
    if (posted.status != 302 || !query.hasQueryItem(QStringLiteral("code"))) {
        result.error = QStringLiteral("sign-in form: HTTP %1 %2").arg(posted.status).arg(location.toString());
        return result;
    }
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != state) {
        result.error = QStringLiteral("state changed in the redirect");
        return result;
    }
    result.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    return result;
}

// Does not judge the status, so that a test can look at a refusal as well as at a success.
ServerReply ServerLauncher::tokenRequest(const QList<std::pair<QString, QString>> &fields)
{
    return request("POST", QStringLiteral("/oauth/v2/token"), formBody(fields),
                   {{"Content-Type", "application/x-www-form-urlencoded"}});
}

// The client id and redirect URI sent with the code must be the ones authorize() used, and the
// verifier the one behind its challenge. After an error the token fields stay empty, apart from a
// 200 answer that lacks only the access token.
DevTokens ServerLauncher::signIn(const QString &user, const QString &clientId)
{
    DevTokens tokens;
    const Authorization auth = authorize(user, clientId);
    if (!auth.error.isEmpty()) {
        tokens.error = auth.error;
        return tokens;
    }
    const ServerReply reply = tokenRequest({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                            {QStringLiteral("client_id"), clientId},
                                            {QStringLiteral("code"), auth.code},
                                            {QStringLiteral("redirect_uri"), auth.redirectUri},
                                            {QStringLiteral("code_verifier"), auth.verifier}});
    const QJsonObject json = QJsonDocument::fromJson(reply.body).object();
    if (reply.status != 200) {
        tokens.error =
            QStringLiteral("token endpoint: HTTP %1 %2").arg(reply.status).arg(QString::fromUtf8(reply.body));
        return tokens;
    }
    tokens.accessToken = json.value(QStringLiteral("access_token")).toString();
    tokens.refreshToken = json.value(QStringLiteral("refresh_token")).toString();
    tokens.idToken = json.value(QStringLiteral("id_token")).toString();
    tokens.expiresIn = json.value(QStringLiteral("expires_in")).toInteger();
    // Only the access token is required. An absent refresh or id token stays an empty string, and
    // an absent expires_in becomes 0, without an error.
    if (tokens.accessToken.isEmpty())
        tokens.error = QStringLiteral("token endpoint: no access_token");
    return tokens;
}

} // namespace mirelune
