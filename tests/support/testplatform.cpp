/*
 * Sets up fakes and temporary folders and offers them to a service registry as overrides. The test
 * and the registry share the same fake objects, so a test can prepare or inspect what the registry
 * uses. Engines are different: the factory creates them on demand and records them for engine() to
 * find.
 */
#include "support/testplatform.h"

#include "platform/downloadmanagerprovider.h"
#include "platform/filepickerprovider.h"
#include "platform/networkprovider.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "platform/urlopenerprovider.h"
#include "providers/audioproviders.h"

#include <QDir>

namespace mirelune {

TestPlatform::TestPlatform()
{
    // Filled in here because m_root is declared after directories and is not yet constructed when
    // that member is initialised.
    const QString root = m_root.path();
    directories = AppDirectories{root + QStringLiteral("/documents"), root + QStringLiteral("/support"),
                                 root + QStringLiteral("/cache"), root + QStringLiteral("/temporary")};
    for (const QString &dir : {directories.documents, directories.support, directories.cache, directories.temporary})
        QDir().mkpath(dir);
}

TestPlatform::~TestPlatform() = default;

FakeAudioEngine *TestPlatform::engine() const
{
    // The list holds QPointers, which turn null when an engine is destroyed, so the search runs
    // backwards to the newest one still alive.
    for (auto it = m_engines->crbegin(); it != m_engines->crend(); ++it)
        if (*it)
            return it->data();
    return nullptr;
}

std::vector<Override> TestPlatform::overrides(std::vector<Override> own) const
{
    // The factory captures this shared list rather than the platform object, so the list lives as
    // long as the factory does.
    const auto engines = m_engines;
    std::vector<Override> all{
        overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(secure)),
        overrideWithValue(preferencesStoreProvider, std::shared_ptr<PreferencesStore>(prefs)),
        overrideWithValue(urlOpenerProvider, std::shared_ptr<UrlOpener>(browser)),
        overrideWithValue(filePickerProvider, std::shared_ptr<FilePicker>(files)),
        overrideWithValue(networkInterfacesProvider, std::shared_ptr<NetworkInterfaces>(network)),
        overrideWithValue(udpSocketFactoryProvider, network->socketFactory()),
        overrideWithValue(downloadManagerProvider, std::shared_ptr<DownloadManager>(downloads)),
        overrideWithValue(appDirectoriesProvider, directories),
        overrideWithValue(audioEngineFactoryProvider, AudioEngineFactory([engines]() -> std::unique_ptr<AudioEngine> {
                              auto engine = std::make_unique<FakeAudioEngine>();
                              // Recorded before ownership passes to the caller; the list never
                              // keeps an engine alive.
                              engines->append(engine.get());
                              return engine;
                          })),
    };
    for (Override &o : own)
        all.push_back(std::move(o));
    return all;
}

} // namespace mirelune
