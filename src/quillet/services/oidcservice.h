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
class HttpClient;
class UrlOpener;

// Where the identity provider is and who the program is to it.
struct OidcSettings {
    QString origin; // scheme and host, no trailing slash
    QString clientId;

    // The values this build was made with.
    static OidcSettings fromBuild();
    bool operator==(const OidcSettings &) const = default;
};

// Talks to the OpenID Connect identity provider: the interactive sign-in through the system browser with a
// loopback redirect and PKCE, and the renewal of tokens from a refresh token.
class OidcService {
public:
    static constexpr std::chrono::seconds kRedirectWait{300};

    OidcService(OidcSettings settings, std::shared_ptr<HttpClient> http, std::shared_ptr<UrlOpener> urlOpener,
                std::shared_ptr<Clock> clock);

    const OidcSettings &settings() const { return m_settings; }

    // Opens the sign-in page in the browser, waits for the redirect and exchanges the code. The listener for the
    // redirect exists only while this runs.
    QCoro::Task<OidcTokens> login();
    // Serves only a browser-hosted build; the desktop never has a web callback.
    QCoro::Task<std::optional<OidcTokens>> completeWebLogin();
    // New tokens from the token endpoint. A reply without a refresh token keeps the one that was sent.
    QCoro::Task<OidcTokens> refresh(QString refreshToken);

    static QString scopes();
    static QUrl authorizationUrl(const OidcSettings &settings, const QString &redirectUri, const QString &state,
                                 const QString &codeChallenge);
    // application/x-www-form-urlencoded, every value fully percent-encoded.
    static QByteArray formEncode(const QList<std::pair<QString, QString>> &fields);

private:
    OidcSettings m_settings;
    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<UrlOpener> m_urlOpener;
    std::shared_ptr<Clock> m_clock;
};

} // namespace mirelune
