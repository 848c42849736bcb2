#pragma once

// A registry for the recordings owners: a manual clock, stores in memory, the scripted peer as the backend and a
// temporary staging folder. A second registry on the same stores stands for the next start of the program.

#include "core/clock.h"
#include "core/clockprovider.h"
#include "core/serviceregistry.h"
#include "platform/memorypreferences.h"
#include "platform/memorysecurestore.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "providers/recordingsproviders.h"
#include "providers/uploadsproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "support/scriptedhttppeer.h"

#include <QTemporaryDir>

#include <memory>

namespace recordingstest {

struct Fixture {
    std::shared_ptr<mirelune::ManualClock> clock = std::make_shared<mirelune::ManualClock>();
    std::shared_ptr<mirelune::MemorySecureStore> secure = std::make_shared<mirelune::MemorySecureStore>();
    std::shared_ptr<mirelune::MemoryPreferences> prefs = std::make_shared<mirelune::MemoryPreferences>();
    QTemporaryDir staging;
    mirelune::ScriptedHttpPeer peer;
    std::unique_ptr<mirelune::ServiceRegistry> registry;

    Fixture() { start(); }

    // A fresh registry on the same stores, clock and staging folder: the program started again.
    void start()
    {
        using namespace mirelune;
        registry.reset();
        const QString base = peer.baseUrl();
        registry = std::make_unique<ServiceRegistry>(std::vector<Override>{
            overrideWithValue(clockProvider, std::shared_ptr<Clock>(clock)),
            overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(secure)),
            overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(prefs)),
            overrideWithValue(apiBaseUrlProvider, base),
            overrideWithValue(uploadStagingDirProvider, QString(staging.path() + QStringLiteral("/uploads"))),
        });
    }

    void signIn()
    {
        mirelune::UserState user;
        user.username = QStringLiteral("ada");
        user.userId = QStringLiteral("u-ada");
        registry->owner(mirelune::storeProvider)->setUser(user);
        registry->owner(mirelune::storeProvider)->setOidcTokens(QStringLiteral("access"), clock->now().addSecs(3600));
    }
};

} // namespace recordingstest
