#pragma once

#include "quillet/services/oidctokens.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace mirelune {

class Clock;
class CompletionSignal;
class HttpClient;
struct HttpRequest;
struct HttpResponse;
class UrlOpener;

// Where the identity provider is and who the program is to it.
struct OidcSettings {
    QString origin; // scheme and host, no trailing slash
    QString clientId;
    // Path of the provider's token revocation endpoint (RFC 7009); empty when it offers none.
    QString revocationPath = {};

    // The values this build was made with.
    static OidcSettings fromBuild();
    bool operator==(const OidcSettings &) const = default;
};

// Talks to the OpenID Connect identity provider: the interactive sign-in through the system browser with a
// loopback redirect and PKCE, and the renewal of tokens from a refresh token.
class OidcService {
public:
    static constexpr std::chrono::seconds kRedirectWait{300};
    // How long a code exchange, a renewal or a revocation may wait for the provider. It answers in well under a
    // second when it works; 30 seconds leave room for slow links, end a hung proactive renewal while the access
    // token is still valid, and with the quiet period after a failure ask a hanging provider about once a minute.
    static constexpr std::chrono::seconds kTokenRequestLimit{30};

    OidcService(OidcSettings settings, std::shared_ptr<HttpClient> http, std::shared_ptr<UrlOpener> urlOpener,
                std::shared_ptr<Clock> clock);

    const OidcSettings &settings() const { return m_settings; }

    // Opens the sign-in page in the browser, waits for the redirect and exchanges the code. The listener for the
    // redirect exists only while this runs. When `cancel` completes, the attempt ends on the next turn of the
    // event loop with "Sign-in cancelled" and its listener closes at once; tokens that a code exchange still
    // brings after that are revoked.
    QCoro::Task<OidcTokens> login(std::shared_ptr<CompletionSignal> cancel = nullptr);
    // Serves only a browser-hosted build; the desktop never has a web callback.
    QCoro::Task<std::optional<OidcTokens>> completeWebLogin();
    // New tokens from the token endpoint. A reply without a refresh token keeps the one that was sent.
    QCoro::Task<OidcTokens> refresh(QString refreshToken);
    // Asks the provider to forget a refresh token nobody will use, when it offers revocation. Never throws: a
    // failure is logged.
    QCoro::Task<> revoke(QString refreshToken);

    static QString scopes();
    static QUrl authorizationUrl(const OidcSettings &settings, const QString &redirectUri, const QString &state,
                                 const QString &codeChallenge);
    // application/x-www-form-urlencoded, every value fully percent-encoded.
    static QByteArray formEncode(const QList<std::pair<QString, QString>> &fields);

private:
    // What a request to the provider needs, copied so that it does not depend on this object while it waits.
    struct Endpoint {
        OidcSettings settings;
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<Clock> clock;
    };
    Endpoint endpoint() const;
    static QCoro::Task<HttpResponse> sendTokenRequest(Endpoint endpoint, HttpRequest request, QString failurePrefix);
    static QCoro::Task<> revokeAt(Endpoint endpoint, QString refreshToken);
    static QCoro::Task<std::optional<HttpResponse>> exchangeUnlessCancelled(Endpoint endpoint, HttpRequest request,
                                                                            std::shared_ptr<CompletionSignal> cancel);

    OidcSettings m_settings;
    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<UrlOpener> m_urlOpener;
    std::shared_ptr<Clock> m_clock;
};

} // namespace mirelune
