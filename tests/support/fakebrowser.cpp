/*
 * Plays a browser by running a coroutine script that makes real HTTP requests. open() notes the
 * URL and schedules run(), which awaits the script and then reports the end through a flag and
 * finished(). The scripts built by redirectBack() and signInAs() use get() and postForm(), which
 * both end in perform(), where the answer is recorded. Redirects are not followed there, so a
 * script has to request a page's location itself.
 */
#include "support/fakebrowser.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

FakeBrowser::FakeBrowser(QObject *parent) : QObject(parent) {}

bool FakeBrowser::open(const QUrl &url)
{
    m_opened.append(url);
    // A refused URL is still recorded, but no script runs for it and finished() is not emitted.
    if (m_refuses)
        return false;
    // A real browser comes back long after the call returned.
    QTimer::singleShot(0, this, [this, url]() { run(url); });
    return true;
}

QCoro::Task<> FakeBrowser::run(QUrl url)
{
    // A lambda script keeps its captures in the closure inside m_script, not in the coroutine
    // frame, so setScript() must not be called while a script is suspended.
    if (m_script)
        co_await m_script(*this, url);
    m_finished = true;
    Q_EMIT finished();
}

QCoro::Task<FakeBrowser::Page> FakeBrowser::perform(QNetworkRequest request, QByteArray method, QByteArray body)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = method == "POST" ? m_network.post(request, body) : m_network.get(request);
    co_await reply;
    Page page;
    page.url = request.url();
    // A failed connection does not throw here: the attribute is then missing and toInt() turns it
    // into 0.
    page.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    page.contentType = reply->rawHeader("Content-Type");
    page.body = reply->readAll();
    // A relative target is resolved against the request: from /auth/login, `next` becomes
    // /auth/next and `/done` becomes /done on the same host.
    if (reply->hasRawHeader("Location"))
        page.location = request.url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    reply->deleteLater();
    m_pages.append(page);
    co_return page;
}

QCoro::Task<FakeBrowser::Page> FakeBrowser::get(QUrl url)
{
    return perform(QNetworkRequest(url), "GET", {});
}

QCoro::Task<FakeBrowser::Page> FakeBrowser::postForm(QUrl url, QByteArray body)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return perform(request, "POST", body);
}

QUrl FakeBrowser::redirectUriOf(const QUrl &authorizationUrl)
{
    return QUrl(QUrlQuery(authorizationUrl).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
}

QString FakeBrowser::stateOf(const QUrl &authorizationUrl)
{
    return QUrlQuery(authorizationUrl).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
}

FakeBrowser::Script FakeBrowser::redirectBack(RedirectPlan plan)
{
    return [plan](FakeBrowser &browser, QUrl opened) -> QCoro::Task<> {
        const QUrl redirectUri = redirectUriOf(opened);
        for (const QString &path : plan.pathsBefore) {
            // Only the path changes, so these requests go to the host and port of the redirect
            // URI.
            QUrl other = redirectUri;
            other.setPath(path);
            co_await browser.get(other);
        }
        QUrlQuery query;
        // Keys and values are encoded before QUrlQuery sees them, so that a value such as `a&b`
        // travels as `a%26b` and does not split into two items.
        for (const auto &[key, value] : plan.values)
            query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                               QString::fromLatin1(QUrl::toPercentEncoding(value)));
        // The dereference removes only the outer optional. An inner empty one therefore stays
        // empty, and the `state` item is left out below.
        const std::optional<QString> state = plan.state ? *plan.state : std::optional<QString>(stateOf(opened));
        if (state)
            query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(*state)));
        QUrl target = redirectUri;
        // The query is already encoded; StrictMode takes it as it is.
        target.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
        co_await browser.get(target);
    };
}

FakeBrowser::Script FakeBrowser::signInAs(QString username, QString password)
{
    return [username, password](FakeBrowser &browser, QUrl opened) -> QCoro::Task<> {
        const Page form = co_await browser.get(opened);
        // Anything but a 200 ends the script quietly, with that answer as the last recorded page.
        if (form.status != 200)
            co_return;
        // Submit every hidden field of the form as the page gave it, plus the credentials.
        static const QRegularExpression hidden(
            QStringLiteral(R"re(<input type="hidden" name="([^"]+)" value="([^"]*)">)re"));
        QByteArray body;
        auto add = [&body](const QString &name, const QString &value) {
            if (!body.isEmpty())
                body += '&';
            body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        };
        auto unescape = [](QString text) {
            text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
            text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
            text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
            text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
            // `&amp;` has to come last: `&amp;lt;` stands for the text `&lt;`, and replacing the
            // ampersand first would turn it into `<`.
            text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            return text;
        };
        for (auto it = hidden.globalMatch(QString::fromUtf8(form.body)); it.hasNext();) {
            const auto match = it.next();
            add(match.captured(1), unescape(match.captured(2)));
        }
        add(QStringLiteral("username"), username);
        add(QStringLiteral("password"), password);
        add(QStringLiteral("action"), QStringLiteral("signin"));
        QUrl action = opened;
        // The form goes to the opened URL without its query, so the parameters reach the server
        // only through the body.
        action.setQuery(QString());
        const Page submitted = co_await browser.postForm(action, body);
        // Without a Location header the location is still a default QUrl, which is not valid, and
        // the script stops after the post.
        if (submitted.location.isValid())
            co_await browser.get(submitted.location);
    };
}
