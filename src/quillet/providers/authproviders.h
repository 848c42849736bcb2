#pragma once

#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "platform/urlopenerprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "quillet/services/oidcloginservice.h"
#include "quillet/services/oidcservice.h"
#include "quillet/services/syncapi.h"
#include "quillet/services/tokenrefresher.h"
#include "services/httpclientplain.h"

#include <QPointer>

#include <memory>

namespace mirelune {

// Where the identity provider is; the build's values unless a test points elsewhere.
inline const Provider<OidcSettings> oidcSettingsProvider{"oidcSettingsProvider",
                                                         [](Ref &) { return OidcSettings::fromBuild(); }};

// Sign-in and token renewal at the identity provider, on a plain client of its own.
inline const Provider<std::shared_ptr<OidcService>> oidcServiceProvider{
    "oidcServiceProvider", [](Ref &ref) {
        auto http = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        ref.onDispose([http]() { http->close(); });
        return std::make_shared<OidcService>(ref.read(oidcSettingsProvider), http, ref.read(urlOpenerProvider),
                                             ref.read(clockProvider));
    }};

// The account calls of sign-in, on a plain client: no renewal on 401. Rebuilt when the API base URL changes; a
// rebuilt client carries the session's access token on.
inline const Provider<std::shared_ptr<SyncApi>> syncApiProvider{
    "syncApiProvider", [](Ref &ref) {
        auto http = std::make_shared<PlainHttpClient>(ref.read(clockProvider));
        ref.onDispose([http]() { http->close(); });
        auto api = std::make_shared<SyncApi>(ref.watch(apiBaseUrlProvider), http);
        api->setAccessToken(ref.read(storeProvider).accessToken);
        return api;
    }};

// True once a request could not be authorised because renewal failed; the shell shows a banner for it.
inline const ValueProvider<bool> sessionExpiredProvider{"sessionExpiredProvider", false};

// True while an interrupted browser sign-in is resumed (never on the desktop).
inline const ValueProvider<bool> loginRecoveringProvider{"loginRecoveringProvider", false};

// How renewal and sign-in reach the session of the registry behind `ref`.
TokenRefresherHooks tokenRefresherHooks(Ref &ref);
OidcLoginHooks oidcLoginHooks(Ref &ref);

// The renewal state of this session: the shared renewal, the last failure and the automatic sign-in run.
inline const Provider<std::shared_ptr<TokenRefresher>> tokenRefresherProvider{
    "tokenRefresherProvider", [](Ref &ref) {
        return std::make_shared<TokenRefresher>(ref.read(clockProvider), ref.read(sessionCredentialsProvider),
                                                tokenRefresherHooks(ref));
    }};

// Interactive sign-in, sign-out and account deletion, with the one-sign-in-at-a-time flag.
inline const Provider<std::shared_ptr<OidcLoginService>> oidcLoginProvider{
    "oidcLoginProvider", [](Ref &ref) {
        return std::make_shared<OidcLoginService>(ref.read(sessionCredentialsProvider), oidcLoginHooks(ref));
    }};

// The renewal of the registry's session (none once the registry is gone). Used by the authenticated client and
// by the playback controller when it needs a fresh token for a stream URL.
// The stored access token; none without a registry, or when it is missing or empty. What the per-user
// state owners send with their calls.
std::optional<QString> storedAccessToken(ServiceRegistry *registry);

QCoro::Task<std::optional<QString>> refreshAccessToken(QPointer<ServiceRegistry> registry);
// The automatic sign-in from the stored refresh token, used at start-up and by the proactive renewal.
QCoro::Task<bool> tryAutoUnlock(QPointer<ServiceRegistry> registry);

} // namespace mirelune
