#pragma once

// A registry wired for account tests: the identity provider and the backend are scripted loopback peers (or
// anything at a given origin), the browser is a FakeBrowser, time is a ManualClock and the stores live in memory.

#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "platform/urlopenerprovider.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "support/fakebrowser.h"
#include "support/scriptedhttppeer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace authtest {

inline const QString kRefreshTokenKey = QStringLiteral("quillet-refresh-token");

// Where the backend is; a test may move it while the session runs.
inline const mirelune::ValueProvider<QString> backendUrl{"authtest::backendUrl", QString()};

// Log lines caught while a test installs captureMessages as Qt's message handler.
inline QStringList capturedLines;
inline void captureMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLines << message;
}

// Base classes are built in order: the peers listen before the registry learns their addresses.
struct Peers {
    mirelune::ScriptedHttpPeer idp;
    mirelune::ScriptedHttpPeer api;
};

struct SessionFixture {
    // `revocationPath` is where the provider revokes tokens; empty when it offers no revocation.
    SessionFixture(const QString &idpOrigin, const QString &apiOrigin, const QString &revocationPath = {})
        : registry(
              {mirelune::overrideWithValue(mirelune::clockProvider, std::shared_ptr<mirelune::Clock>(clock)),
               mirelune::overrideWithValue(mirelune::secureStoreProvider,
                                           std::shared_ptr<mirelune::SecureStore>(secure)),
               mirelune::overrideWithValue(mirelune::preferencesStoreProvider,
                                           std::shared_ptr<mirelune::PreferencesStore>(preferences)),
               mirelune::overrideWithValue(mirelune::urlOpenerProvider, std::shared_ptr<mirelune::UrlOpener>(browser)),
               mirelune::overrideWithValue(
                   mirelune::oidcSettingsProvider,
                   mirelune::OidcSettings{idpOrigin, QStringLiteral("mirelune-desktop"), revocationPath}),
               mirelune::overrideWithValue(authtest::backendUrl, apiOrigin),
               mirelune::overrideWith(mirelune::apiBaseUrlProvider,
                                      [](mirelune::Ref &ref) { return ref.watch(authtest::backendUrl); })})
    {}

    std::shared_ptr<mirelune::QuilletNotifier> store() { return registry.owner(mirelune::storeProvider); }
    mirelune::QuilletState state() { return registry.read(mirelune::storeProvider); }
    std::shared_ptr<mirelune::TokenRefresher> refresher() { return registry.read(mirelune::tokenRefresherProvider); }
    std::shared_ptr<mirelune::OidcLoginService> login() { return registry.read(mirelune::oidcLoginProvider); }
    bool sessionExpired() { return registry.read(mirelune::sessionExpiredProvider); }

    void storeRefreshToken(const QString &token)
    {
        secure->entries()[kRefreshTokenKey] = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("refreshToken"), token}, {QStringLiteral("storedAt"), 1}})
                .toJson(QJsonDocument::Compact));
    }
    std::optional<QString> storedRefreshToken()
    {
        if (!secure->entries().contains(kRefreshTokenKey))
            return std::nullopt;
        return QJsonDocument::fromJson(secure->entries().value(kRefreshTokenKey).toUtf8())
            .object()
            .value(QStringLiteral("refreshToken"))
            .toString();
    }

    std::shared_ptr<mirelune::ManualClock> clock = std::make_shared<mirelune::ManualClock>();
    std::shared_ptr<mirelune::MemorySecureStore> secure = std::make_shared<mirelune::MemorySecureStore>();
    std::shared_ptr<mirelune::MemoryPreferences> preferences = std::make_shared<mirelune::MemoryPreferences>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    mirelune::ServiceRegistry registry;
};

} // namespace authtest
