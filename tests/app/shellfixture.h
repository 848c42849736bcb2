#pragma once

// A registry for shell and screen tests: a manual clock, stores in memory, a loopback peer as the backend and
// the identity provider, a browser that only records what it was asked to open, and a scripted audio engine.

#include "app/orvaneapp.h"
#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "platform/urlopenerprovider.h"
#include "providers/audioproviders.h"
#include "providers/proxyproviders.h"
#include "providers/recordingproviders.h"
#include "providers/remoteconfigproviders.h"
#include "providers/uploadsproviders.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/configapi.h"
#include "services/proxyapi.h"
#include "support/fakeaudioengine.h"
#include "support/fakebrowser.h"
#include "support/scriptedhttppeer.h"
#include "support/testplatform.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace shelltest {

// Where the backend is; end-to-end tests point it at the reference backend.
inline const mirelune::ValueProvider<QString> backendUrl{"shelltest::backendUrl", QString()};

struct Fixture {
    // Every platform service as a fake; the members below replace some of them.
    mirelune::TestPlatform platform;
    std::shared_ptr<mirelune::ManualClock> clock = std::make_shared<mirelune::ManualClock>();
    std::shared_ptr<mirelune::MemorySecureStore> secure = std::make_shared<mirelune::MemorySecureStore>();
    std::shared_ptr<mirelune::MemoryPreferences> prefs = std::make_shared<mirelune::MemoryPreferences>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    mirelune::FakeAudioEngine *engine = nullptr;
    mirelune::ScriptedHttpPeer peer;
    // Live recordings and the upload queue's staging folder, never the user's.
    QTemporaryDir files;
    std::unique_ptr<mirelune::ServiceRegistry> registry;

    // Replaces the scripted engine (for example with libmpv on the null output) and the manual clock with the
    // system's.
    mirelune::AudioEngineFactory realEngine;

    // `origin` is the backend and identity provider; the scripted peer when empty.
    explicit Fixture(QString origin = {}, mirelune::AudioEngineFactory engineFactory = {})
        : realEngine(std::move(engineFactory))
    {
        start(std::move(origin));
    }

    void start(QString origin = {})
    {
        using namespace mirelune;
        registry.reset();
        if (origin.isEmpty())
            origin = peer.baseUrl();
        auto c = clock;
        auto engineOut = &engine;
        registry = std::make_unique<ServiceRegistry>(platform.overrides({
            // A real engine plays in real time, and so do the timers around it.
            overrideWithValue(clockProvider, realEngine ? std::shared_ptr<Clock>(std::make_shared<SystemClock>())
                                                        : std::shared_ptr<Clock>(c)),
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(secure)),
            overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(prefs)),
            overrideWithValue(urlOpenerProvider, std::shared_ptr<UrlOpener>(browser)),
            overrideWithValue(oidcSettingsProvider, OidcSettings{origin, QStringLiteral("mirelune-desktop")}),
            overrideWithValue(backendUrl, origin),
            overrideWith(apiBaseUrlProvider, [](Ref &ref) { return ref.watch(backendUrl); }),
            // The mirror and relay live on the same backend (a build setting in the program).
            overrideWith(proxyApiProvider,
                         [](Ref &ref) {
                             const QuilletState state = ref.watch(storeProvider);
                             return std::make_shared<ProxyApi>(ref.watch(backendUrl), ref.watch(authClientProvider),
                                                               state.accessToken);
                         }),
            overrideWithValue(recordingOutputDirProvider, files.filePath(QStringLiteral("recordings"))),
            overrideWithValue(uploadStagingDirProvider, files.filePath(QStringLiteral("uploads"))),
            overrideWith(appVersionProvider, [](Ref) -> QCoro::Task<QString> { co_return QStringLiteral("1.0.0"); }),
            overrideWithValue(audioEngineFactoryProvider, realEngine ? realEngine : AudioEngineFactory([engineOut]() {
                                  auto fake = std::make_unique<FakeAudioEngine>();
                                  *engineOut = fake.get();
                                  return std::unique_ptr<AudioEngine>(std::move(fake));
                              })),
        }));
    }

    std::shared_ptr<mirelune::QuilletNotifier> store() { return registry->owner(mirelune::storeProvider); }

    // Hydrates the account store and waits for it.
    void hydrate()
    {
        store()->hydrate();
        QTRY_VERIFY(registry->read(mirelune::storeProvider).hydrated);
    }

    void signIn(const QString &username = QStringLiteral("ada"))
    {
        mirelune::UserState user;
        user.username = username;
        user.userId = QStringLiteral("u-") + username;
        store()->setUser(user);
        store()->setOidcTokens(QStringLiteral("access"), clock->now().addSecs(3600));
    }

    // Serves a configuration document and fetches it.
    void serveConfig(const QByteArray &json)
    {
        peer.route("GET", QStringLiteral("/api/config"), mirelune::ScriptedReply::json(200, json));
        registry->owner(mirelune::remoteConfigProvider)->refresh();
    }
};

// Stations as the backend lists them: a JSON array of their records.
inline QByteArray stationsJson(const QList<mirelune::RadioStation> &stations)
{
    QByteArrayList items;
    for (const mirelune::RadioStation &s : stations)
        items << s.toJsonText();
    return '[' + items.join(',') + ']';
}

// Single quotes for double quotes, so JSON reads in C++ without escapes.
inline QByteArray sq(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

} // namespace shelltest
