// The platform's entries. None has a builder: the composition root (app/bootstrap) wires each one with the real
// implementation, and tests with fakes.

#include "platform/appdirectories.h"
#include "platform/downloadmanagerprovider.h"
#include "platform/filepickerprovider.h"
#include "platform/networkprovider.h"
#include "platform/preferencesstoreprovider.h"
#include "platform/securestoreprovider.h"
#include "platform/urlopenerprovider.h"

namespace mirelune {

const Provider<std::shared_ptr<SecureStore>> secureStoreProvider{"secureStoreProvider", wiredByApp};
const Provider<std::shared_ptr<PreferencesStore>> preferencesStoreProvider{"preferencesStoreProvider", wiredByApp};
const Provider<std::shared_ptr<UrlOpener>> urlOpenerProvider{"urlOpenerProvider", wiredByApp};
const Provider<std::shared_ptr<FilePicker>> filePickerProvider{"filePickerProvider", wiredByApp};
const Provider<std::shared_ptr<NetworkInterfaces>> networkInterfacesProvider{"networkInterfacesProvider", wiredByApp};
const Provider<UdpSocketFactory> udpSocketFactoryProvider{"udpSocketFactoryProvider", wiredByApp};
const Provider<std::shared_ptr<DownloadManager>> downloadManagerProvider{"downloadManagerProvider", wiredByApp};
const Provider<AppDirectories> appDirectoriesProvider{"appDirectoriesProvider", wiredByApp};

} // namespace mirelune
