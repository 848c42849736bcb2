#pragma once

#include "core/serviceregistry.h"
#include "quillet/services/oidcloginservice.h"
#include "quillet/services/oidcservice.h"
#include "quillet/services/tokenrefresher.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace mirelune {

class SyncApi;

// Where the identity provider is; the build's values unless a test points elsewhere.
extern const Provider<OidcSettings> oidcSettingsProvider;

// Sign-in and token renewal at the identity provider, on a plain client of its own.
extern const Provider<std::shared_ptr<OidcService>> oidcServiceProvider;

// The account calls of sign-in, on a plain client: no renewal on 401. Rebuilt when the API base URL changes; a
// rebuilt client carries the session's access token on.
extern const Provider<std::shared_ptr<SyncApi>> syncApiProvider;

// True once a request could not be authorised because renewal failed; the shell shows a banner for it.
extern const ValueProvider<bool> sessionExpiredProvider;

// True while an interrupted browser sign-in is resumed (never on the desktop).
extern const ValueProvider<bool> loginRecoveringProvider;

// How renewal and sign-in reach the session of the registry behind `ref`.
TokenRefresherHooks tokenRefresherHooks(Ref &ref);
OidcLoginHooks oidcLoginHooks(Ref &ref);

// The renewal state of this session: the shared renewal, the last failure and the automatic sign-in run.
extern const Provider<std::shared_ptr<TokenRefresher>> tokenRefresherProvider;

// Interactive sign-in, sign-out and account deletion, with the one-sign-in-at-a-time flag.
extern const Provider<std::shared_ptr<OidcLoginService>> oidcLoginProvider;

// The stored access token; none without a registry, or when it is missing or empty. What the per-user
// state owners send with their calls.
std::optional<QString> storedAccessToken(ServiceRegistry *registry);

// The renewal of the registry's session (none once the registry is gone). Used by the authenticated client and
// by the playback controller when it needs a fresh token for a stream URL.
QCoro::Task<std::optional<QString>> refreshAccessToken(QPointer<ServiceRegistry> registry);
// The automatic sign-in from the stored refresh token, used at start-up and by the proactive renewal.
QCoro::Task<bool> tryAutoUnlock(QPointer<ServiceRegistry> registry);

} // namespace mirelune
