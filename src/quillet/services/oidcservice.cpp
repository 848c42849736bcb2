#include "quillet/services/oidcservice.h"

#include "buildsettings.h"
#include "core/apperror.h"
#include "core/clock.h"
#include "net/httpclient.h"
#include "platform/urlopener.h"
#include "quillet/services/oidcloopbackserver.h"
#include "quillet/services/oidcpkce.h"

namespace mirelune {

namespace {

const QString kAuthorizePath = QStringLiteral("/oauth/v2/authorize");
const QString kTokenPath = QStringLiteral("/oauth/v2/token");

HttpRequest tokenRequest(const OidcSettings &settings, const QList<std::pair<QString, QString>> &fields)
{
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = QUrl(settings.origin + kTokenPath);
    request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    request.body = OidcService::formEncode(fields);
    return request;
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

} // namespace

OidcSettings OidcSettings::fromBuild()
{
    return OidcSettings{QString::fromUtf8(build::oidcIssuer), QString::fromUtf8(build::oidcClientId)};
}

OidcService::OidcService(OidcSettings settings, std::shared_ptr<HttpClient> http, std::shared_ptr<UrlOpener> urlOpener,
                         std::shared_ptr<Clock> clock)
    : m_settings(std::move(settings)), m_http(std::move(http)), m_urlOpener(std::move(urlOpener)),
      m_clock(std::move(clock))
{}

QString OidcService::scopes()
{
    return QStringLiteral("openid profile email offline_access");
}

QByteArray OidcService::formEncode(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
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

QCoro::Task<OidcTokens> OidcService::login()
{
    // Copies: the attempt must not depend on this object once it waits.
    const OidcSettings settings = m_settings;
    const std::shared_ptr<HttpClient> http = m_http;
    const std::shared_ptr<Clock> clock = m_clock;

    const OidcPkce pkce = OidcPkce::generate();
    // Destroyed with this coroutine's frame, so the listener is gone however the attempt ends.
    auto server = std::make_unique<OidcLoopbackServer>(clock, pkce.state);
    server->listen();
    const QString redirectUri = QStringLiteral("http://localhost:") + QString::number(server->port());
    const QUrl url = authorizationUrl(settings, redirectUri, pkce.state, pkce.challenge);

    if (!m_urlOpener->open(url)) {
        server->close();
        throw AppError(QStringLiteral("Could not open browser for authentication"));
    }

    const std::optional<OidcLoopbackServer::Redirect> redirect =
        co_await server->waitForRedirect(std::chrono::duration_cast<std::chrono::milliseconds>(kRedirectWait));
    server->close();

    if (!redirect || !redirect->code) {
        const bool stateReceived = redirect && redirect->state;
        throw AppError(QStringLiteral("Authentication failed: ") +
                       (stateReceived ? QStringLiteral("no code received") : QStringLiteral("timed out")));
    }
    if (redirect->state != pkce.state)
        throw AppError(QStringLiteral("Authentication failed: state mismatch"));

    const HttpResponse response =
        co_await http->send(codeExchangeRequest(settings, *redirect->code, redirectUri, pkce.verifier));
    if (response.status != 200)
        throw AppError(QStringLiteral("Token exchange failed: ") + response.text());
    co_return OidcTokens::fromTokenReply(response.body, clock->now());
}

QCoro::Task<std::optional<OidcTokens>> OidcService::completeWebLogin()
{
    co_return std::nullopt;
}

QCoro::Task<OidcTokens> OidcService::refresh(QString refreshToken)
{
    const OidcSettings settings = m_settings;
    const std::shared_ptr<HttpClient> http = m_http;
    const std::shared_ptr<Clock> clock = m_clock;

    const HttpResponse response = co_await http->send(refreshRequest(settings, refreshToken));
    if (response.status != 200)
        throw AppError(QStringLiteral("Token refresh failed: ") + response.text());
    OidcTokens tokens = OidcTokens::fromTokenReply(response.body, clock->now());
    if (!tokens.refreshToken)
        tokens.refreshToken = refreshToken;
    co_return tokens;
}

} // namespace mirelune
