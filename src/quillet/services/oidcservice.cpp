/*
 * Runs the authorization-code flow with PKCE through the browser and a loopback listener, and
 * renews and revokes refresh tokens. login opens the listener, sends the browser to the provider,
 * waits for the redirect, checks its state and trades the code for tokens. Token and revocation
 * requests go through sendTokenRequest, which turns a timeout into an AppError. The coroutines
 * work on an Endpoint, a copy of the settings and shared pointers, so they need nothing from this
 * object once they are suspended. The CompletionSignal given to login ends it both during the
 * redirect wait and during the exchange.
 */
#include "quillet/services/oidcservice.h"

#include "buildsettings.h"
#include "core/apperror.h"
#include "core/clock.h"
#include "core/completion.h"
#include "core/logging.h"
#include "net/httpclient.h"
#include "platform/urlopener.h"
#include "quillet/services/oidcloopbackserver.h"
#include "quillet/services/oidcpkce.h"

#include <QCoroSignal>

namespace mirelune {

namespace {

const QString kAuthorizePath = QStringLiteral("/oauth/v2/authorize");
const QString kTokenPath = QStringLiteral("/oauth/v2/token");

// Token requests are not idempotent: a refresh token works once at a provider that rotates them. So each goes out
// once, on a connection of its own (nothing left over from an earlier exchange that the server may be closing),
// and within a time limit.
HttpRequest providerRequest(const OidcSettings &settings, const QString &path,
                            const QList<std::pair<QString, QString>> &fields)
{
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = QUrl(settings.origin + path);
    request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    request.headers.set(QStringLiteral("Connection"), QStringLiteral("close"));
    request.body = OidcService::formEncode(fields);
    request.sendOnce = true;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(OidcService::kTokenRequestLimit);
    return request;
}

HttpRequest tokenRequest(const OidcSettings &settings, const QList<std::pair<QString, QString>> &fields)
{
    return providerRequest(settings, kTokenPath, fields);
}

// Kept out of the coroutines: g++ 12 cannot keep braced lists of temporaries in a coroutine frame.
HttpRequest codeExchangeRequest(const OidcSettings &settings, const QString &code, const QString &redirectUri,
                                const QString &verifier)
{
    return tokenRequest(settings, {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                   {QStringLiteral("client_id"), settings.clientId},
                                   {QStringLiteral("code"), code},
                                   {QStringLiteral("redirect_uri"), redirectUri},
                                   {QStringLiteral("code_verifier"), verifier}});
}

HttpRequest refreshRequest(const OidcSettings &settings, const QString &refreshToken)
{
    return tokenRequest(settings, {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                   {QStringLiteral("client_id"), settings.clientId},
                                   {QStringLiteral("refresh_token"), refreshToken}});
}

HttpRequest revocationRequest(const OidcSettings &settings, const QString &refreshToken)
{
    // The path must not be empty here, or the refresh token would be posted to the bare origin;
    // revokeAt checks that before it builds this request.
    return providerRequest(settings, settings.revocationPath,
                           {{QStringLiteral("token"), refreshToken},
                            {QStringLiteral("token_type_hint"), QStringLiteral("refresh_token")},
                            {QStringLiteral("client_id"), settings.clientId}});
}

// Both cancel checks in login throw this, so a cancelled attempt reads the same whichever wait it
// was in.
AppError cancelled()
{
    return AppError(QStringLiteral("Sign-in cancelled"));
}

} // namespace

OidcSettings OidcSettings::fromBuild()
{
    return OidcSettings{QString::fromUtf8(build::oidcIssuer), QString::fromUtf8(build::oidcClientId),
                        QString::fromUtf8(build::oidcRevocationPath)};
}

OidcService::OidcService(OidcSettings settings, std::shared_ptr<HttpClient> http, std::shared_ptr<UrlOpener> urlOpener,
                         std::shared_ptr<Clock> clock)
    : m_settings(std::move(settings)), m_http(std::move(http)), m_urlOpener(std::move(urlOpener)),
      m_clock(std::move(clock))
{}

QString OidcService::scopes()
{
    // offline_access is the scope that asks for a refresh token, which refresh and revoke depend
    // on.
    return QStringLiteral("openid profile email offline_access");
}

QByteArray OidcService::formEncode(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        // An empty buffer marks the first pair. Each pair adds at least its '=', so the test holds
        // even when a name and value are both empty.
        if (!out.isEmpty())
            out += '&';
        // Encoding both sides keeps a '&' or '=' inside a value from splitting the field: "a&b c"
        // goes out as "a%26b%20c".
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

QUrl OidcService::authorizationUrl(const OidcSettings &settings, const QString &redirectUri, const QString &state,
                                   const QString &codeChallenge)
{
    QUrl url(settings.origin + kAuthorizePath);
    // Built by hand so that the parameters keep this order and every value is fully encoded.
    const QByteArray query = formEncode({{QStringLiteral("client_id"), settings.clientId},
                                         {QStringLiteral("response_type"), QStringLiteral("code")},
                                         {QStringLiteral("redirect_uri"), redirectUri},
                                         {QStringLiteral("scope"), scopes()},
                                         {QStringLiteral("state"), state},
                                         {QStringLiteral("code_challenge"), codeChallenge},
                                         {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}});
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

OidcService::Endpoint OidcService::endpoint() const
{
    // The shared pointers keep the HTTP client and the clock alive for as long as a coroutine
    // holds this copy.
    return Endpoint{m_settings, m_http, m_clock};
}

QCoro::Task<HttpResponse> OidcService::sendTokenRequest(Endpoint endpoint, HttpRequest request, QString failurePrefix)
{
    // Only the timeout is reworded, with the caller's prefix naming the step that failed; other
    // exceptions pass through unchanged.
    try {
        QCoro::Task<HttpResponse> sending = endpoint.http->send(std::move(request));
        HttpResponse response = co_await std::move(sending);
        co_return response;
    } catch (const TimeoutError &) {
        throw AppError(
            failurePrefix +
            QStringLiteral("no answer from the identity provider within %1 seconds").arg(kTokenRequestLimit.count()));
    }
}

QCoro::Task<OidcTokens> OidcService::login(std::shared_ptr<CompletionSignal> cancel)
{
    // Copies: the attempt must not depend on this object once it waits.
    const Endpoint provider = endpoint();
    // With no signal from the caller, one that nobody completes takes its place, so the code below
    // needs no null checks.
    if (!cancel)
        cancel = std::make_shared<CompletionSignal>();

    const OidcPkce pkce = OidcPkce::generate();
    // Destroyed with this coroutine's frame, so the listener is gone however the attempt ends.
    auto server = std::make_unique<OidcLoopbackServer>(provider.clock, pkce.state);
    // Must come before the redirect address is built, since the system chooses the port here.
    server->listen();
    QObject::connect(cancel.get(), &CompletionSignal::done, server.get(), &OidcLoopbackServer::abandon);
    // The same string goes into the authorization URL and the code exchange; the provider refuses
    // the exchange if the two differ.
    const QString redirectUri = QStringLiteral("http://localhost:") + QString::number(server->port());
    const QUrl url = authorizationUrl(provider.settings, redirectUri, pkce.state, pkce.challenge);

    // Still ahead of the first co_await, so the member can be used directly rather than through a
    // copy.
    if (!m_urlOpener->open(url)) {
        server->close();
        throw AppError(QStringLiteral("Could not open browser for authentication"));
    }

    QCoro::Task<std::optional<OidcLoopbackServer::Redirect>> waiting =
        server->waitForRedirect(std::chrono::duration_cast<std::chrono::milliseconds>(kRedirectWait));
    const std::optional<OidcLoopbackServer::Redirect> redirect = co_await std::move(waiting);
    server->close();
    // Tested before the redirect is looked at: an abandoned listener also yields none, which would
    // otherwise be reported as "timed out".
    if (cancel->isDone())
        throw cancelled();

    // A redirect that brings an error and a state but no code fails as "no code received"; no
    // redirect at all fails as "timed out".
    if (!redirect || !redirect->code) {
        const bool stateReceived = redirect && redirect->state;
        throw AppError(QStringLiteral("Authentication failed: ") +
                       (stateReceived ? QStringLiteral("no code received") : QStringLiteral("timed out")));
    }
    // A missing state compares unequal as well, so it is refused too. The check precedes the
    // exchange so that a code belonging to some other request is never sent on.
    if (redirect->state != pkce.state)
        throw AppError(QStringLiteral("Authentication failed: state mismatch"));

    // The verifier leaves the process here for the first time. The provider hashes it and compares
    // the result with the challenge from the authorization URL.
    HttpRequest exchange = codeExchangeRequest(provider.settings, *redirect->code, redirectUri, pkce.verifier);
    QCoro::Task<std::optional<HttpResponse>> exchanging =
        exchangeUnlessCancelled(provider, std::move(exchange), cancel);
    const std::optional<HttpResponse> response = co_await std::move(exchanging);
    // None stands for cancellation alone; a failed exchange arrives as an exception from the
    // co_await above.
    if (!response)
        throw cancelled();
    if (response->status != 200)
        throw AppError(QStringLiteral("Token exchange failed: ") + response->text());
    co_return OidcTokens::fromTokenReply(response->body, provider.clock->now());
}

QCoro::Task<std::optional<HttpResponse>> OidcService::exchangeUnlessCancelled(Endpoint endpoint, HttpRequest request,
                                                                              std::shared_ptr<CompletionSignal> cancel)
{
    // Returning before anything is sent leaves the code unused.
    if (cancel->isDone())
        co_return std::nullopt;
    // `settled` is completed by the exchange or by the cancel signal, whichever comes first, and
    // so wakes the waiting side just below the lambda.
    struct Race {
        CompletionSignal settled;
        std::optional<HttpResponse> response;
        std::exception_ptr error;
    };
    // Shared by the waiting side and the detached exchange, which may outlive it after a
    // cancellation. The lambda captures nothing because its temporary object dies with the
    // statement; parameters live on in the coroutine's frame.
    auto race = std::make_shared<Race>();
    // Queued, so that the attempt ends on the next turn of the event loop rather than inside whoever cancelled.
    QObject::connect(cancel.get(), &CompletionSignal::done, &race->settled, &CompletionSignal::complete,
                     Qt::QueuedConnection);
    // The exchange runs on by itself: cancelling stops the waiting, not the request already on its way.
    [](Endpoint provider, HttpRequest exchange, std::shared_ptr<Race> outcome,
       std::shared_ptr<CompletionSignal> cancelSignal) -> QCoro::Task<> {
        // Nobody awaits this coroutine, so an exception is stored for the waiting side to rethrow
        // instead of being lost with the task.
        try {
            QCoro::Task<HttpResponse> sending =
                sendTokenRequest(provider, std::move(exchange), QStringLiteral("Token exchange failed: "));
            outcome->response = co_await std::move(sending);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // Without a cancellation the waiting side is woken for success and failure alike, and it
        // takes over the outcome.
        if (!cancelSignal->isDone()) {
            outcome->settled.complete();
            co_return;
        }
        // Nobody waits for these tokens any more; a provider that can forget them should.
        if (!outcome->response || outcome->response->status != 200)
            co_return;
        std::optional<QString> refreshToken;
        try {
            refreshToken = OidcTokens::fromTokenReply(outcome->response->body, provider.clock->now()).refreshToken;
        } catch (const AppError &) {
            // A reply that cannot be parsed gives no refresh token to revoke.
            co_return;
        }
        // revokeAt logs its failures instead of throwing them, so none can escape this detached
        // coroutine.
        if (refreshToken) {
            QCoro::Task<> revoking = revokeAt(provider, *refreshToken);
            co_await std::move(revoking);
        }
    }(std::move(endpoint), std::move(request), race, cancel);

    // The exchange starts running at the call above and may have settled already; waiting then for
    // a signal that has been emitted would never end.
    if (!race->settled.isDone()) {
        auto settled = qCoro(&race->settled, &CompletionSignal::done);
        co_await std::move(settled);
    }
    // Comes before the error and the response, so that cancellation wins whatever the exchange
    // brought.
    if (cancel->isDone())
        co_return std::nullopt;
    if (race->error)
        std::rethrow_exception(race->error);
    std::optional<HttpResponse> response = race->response;
    co_return response;
}

QCoro::Task<std::optional<OidcTokens>> OidcService::completeWebLogin()
{
    // Desktop redirects arrive at login's loopback listener, so there is no callback to complete.
    co_return std::nullopt;
}

QCoro::Task<OidcTokens> OidcService::refresh(QString refreshToken)
{
    const Endpoint provider = endpoint();
    const QString prefix = QStringLiteral("Token refresh failed: ");
    QCoro::Task<HttpResponse> sending =
        sendTokenRequest(provider, refreshRequest(provider.settings, refreshToken), prefix);
    const HttpResponse response = co_await std::move(sending);
    if (response.status != 200)
        throw AppError(prefix + response.text());
    OidcTokens tokens = OidcTokens::fromTokenReply(response.body, provider.clock->now());
    // A provider that does not rotate refresh tokens may leave the field out. The old token is
    // then still valid and is carried over, or the next renewal would have nothing to send.
    if (!tokens.refreshToken)
        tokens.refreshToken = refreshToken;
    co_return tokens;
}

QCoro::Task<> OidcService::revoke(QString refreshToken)
{
    QCoro::Task<> revoking = revokeAt(endpoint(), std::move(refreshToken));
    co_await std::move(revoking);
}

QCoro::Task<> OidcService::revokeAt(Endpoint endpoint, QString refreshToken)
{
    // No path configured means there is nowhere to revoke, so the call ends quietly without a
    // request.
    if (endpoint.settings.revocationPath.isEmpty())
        co_return;
    try {
        QCoro::Task<HttpResponse> sending =
            sendTokenRequest(endpoint, revocationRequest(endpoint.settings, refreshToken), QString());
        const HttpResponse response = co_await std::move(sending);
        // The body carries nothing on success (RFC 7009), and an error body may quote the request.
        if (response.status != 200)
            qCWarning(lcAuth).noquote() << QStringLiteral("OIDC token revocation failed: HTTP ") +
                                               QString::number(response.status);
    } catch (...) {
        // Failures stop here as a log line, so revoke completes normally even when the provider
        // could not be reached.
        qCWarning(lcAuth).noquote() << QStringLiteral("OIDC token revocation failed: ") +
                                           describeException(std::current_exception()).message;
    }
}

} // namespace mirelune
