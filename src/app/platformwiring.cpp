/*
 * Builds the list of overrides that puts desktop implementations behind the registry's platform
 * providers. The application folders are a ready value, while the other entries are functions that
 * create their service when called. Two of those, for UDP sockets and audio engines, return a
 * factory instead of an object, so their users can make as many instances as they need. The
 * download manager and the audio engine also read other providers through the Ref they are given.
 */
#include "app/platformwiring.h"

#include "app/desktopurlopener.h"
#include "app/dialogfilepicker.h"
#include "core/clockprovider.h"
#include "platform/appdirectories.h"
#include "platform/audioenginempv.h"
#include "platform/downloadmanagerprovider.h"
#include "platform/filepickerprovider.h"
#include "platform/keychainsecurestore.h"
#include "platform/networkdownloadmanager.h"
#include "platform/networkprovider.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "platform/settingspreferences.h"
#include "platform/systemnetworkinterfaces.h"
#include "platform/systemudpsocket.h"
#include "platform/urlopenerprovider.h"
#include "providers/audioproviders.h"

#include <QDir>
#include <QFile>

namespace mirelune {

std::vector<Override> desktopPlatform()
{
    return {
        overrideWithValue(appDirectoriesProvider, AppDirectories::standard()),
        overrideWith(secureStoreProvider,
                     [](Ref &) -> std::shared_ptr<SecureStore> { return std::make_shared<KeychainSecureStore>(); }),
        overrideWith(
            preferencesStoreProvider,
            [](Ref &) -> std::shared_ptr<PreferencesStore> { return std::make_shared<SettingsPreferences>(); }),
        overrideWith(urlOpenerProvider,
                     [](Ref &) -> std::shared_ptr<UrlOpener> { return std::make_shared<DesktopUrlOpener>(); }),
        overrideWith(filePickerProvider,
                     [](Ref &) -> std::shared_ptr<FilePicker> { return std::make_shared<DialogFilePicker>(); }),
        overrideWith(
            networkInterfacesProvider,
            [](Ref &) -> std::shared_ptr<NetworkInterfaces> { return std::make_shared<SystemNetworkInterfaces>(); }),
        overrideWith(udpSocketFactoryProvider,
                     [](Ref &) -> UdpSocketFactory {
                         // Each call makes a separate socket, and the unique_ptr hands its
                         // ownership to the caller.
                         return []() -> std::unique_ptr<UdpSocket> { return std::make_unique<SystemUdpSocket>(); };
                     }),
        overrideWith(downloadManagerProvider,
                     [](Ref &ref) -> std::shared_ptr<DownloadManager> {
                         // The clock is taken from the registry rather than created here, so an
                         // override of clockProvider reaches the download manager too.
                         return std::make_shared<NetworkDownloadManager>(ref.read(clockProvider));
                     }),
        overrideWith(audioEngineFactoryProvider,
                     [](Ref &ref) -> AudioEngineFactory {
                         // Only the path is taken out of the registry, and the factory below keeps
                         // its own copy of it. The factory can therefore run later without holding
                         // on to `ref`, which is a reference valid for this call.
                         const QString cache = ref.read(appDirectoriesProvider).cache;
                         // The options are put together anew for each engine, so the environment
                         // variable and the folder are looked at when an engine is made, not when
                         // the provider is read.
                         return [cache]() -> std::unique_ptr<AudioEngine> {
                             // A live window's packets go to disk rather than memory (the file is unlinked at once).
                             MpvAudioEngine::Options options;
                             // "null" plays without a sound device: machines without one, start-up measurements.
                             options.audioOutput = qgetenv("MIRELUNE_AUDIO_OUTPUT");
                             const QString dir = cache + QStringLiteral("/playback");
                             // mkpath also succeeds when the folder already exists. If it cannot
                             // be made, cacheDir keeps its default and the engine is still
                             // created. encodeName turns the path into the byte form the file
                             // system uses.
                             if (QDir().mkpath(dir))
                                 options.cacheDir = QFile::encodeName(dir);
                             return std::make_unique<MpvAudioEngine>(std::move(options));
                         };
                     }),
    };
}

} // namespace mirelune
