#pragma once

#include "core/serviceregistry.h"
#include "providers/foldersnotifier.h"
#include "providers/recordingslibrarynotifier.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/recordingsapi.h"

#include <memory>
#include <optional>

namespace mirelune {

// Watches the whole account state, so every new access token builds a new client carrying it. No time limit:
// uploads of long recordings take as long as they take.
inline const Provider<std::shared_ptr<RecordingsApi>> recordingsApiProvider{
    "recordingsApiProvider", [](Ref &ref) {
        const QuilletState state = ref.watch(storeProvider);
        return std::make_shared<RecordingsApi>(ref.watch(apiBaseUrlProvider), ref.watch(authClientProvider),
                                               state.accessToken);
    }};

inline const StateProvider<RecordingsLibraryNotifier> recordingsLibraryProvider{
    "recordingsLibraryProvider", [](Ref &ref) { return std::make_shared<RecordingsLibraryNotifier>(ref); }};

inline const StateProvider<FoldersNotifier> foldersProvider{
    "foldersProvider", [](Ref &ref) { return std::make_shared<FoldersNotifier>(ref); }};

// The folder the recordings screen shows; none is the top level.
inline const ValueProvider<std::optional<QString>> currentFolderProvider{"currentFolderProvider", std::nullopt};

} // namespace mirelune
