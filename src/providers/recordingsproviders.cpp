/*
 * Defines the entries through which recordings and folders are reached. The API client depends on
 * the account state, the base URL and the auth client and is replaced when one of them changes.
 * The library notifier watches none of these and asks for the client per operation, so its list
 * survives such a replacement.
 */
#include "providers/recordingsproviders.h"

#include "providers/foldersnotifier.h"
#include "providers/recordingslibrarynotifier.h"
#include "quillet/providers/authclientprovider.h"
#include "quillet/providers/quilletproviders.h"
#include "services/recordingsapi.h"

namespace mirelune {

const Provider<std::shared_ptr<RecordingsApi>> recordingsApiProvider{
    "recordingsApiProvider", [](Ref &ref) {
        const QuilletState state = ref.watch(storeProvider);
        return std::make_shared<RecordingsApi>(ref.watch(apiBaseUrlProvider), ref.watch(authClientProvider),
                                               state.accessToken);
    }};

const StateProvider<RecordingsLibraryNotifier> recordingsLibraryProvider{
    "recordingsLibraryProvider", [](Ref &ref) { return std::make_shared<RecordingsLibraryNotifier>(ref); }};

const StateProvider<FoldersNotifier> foldersProvider{"foldersProvider",
                                                     [](Ref &ref) { return std::make_shared<FoldersNotifier>(ref); }};

const ValueProvider<std::optional<QString>> currentFolderProvider{"currentFolderProvider", std::nullopt};

} // namespace mirelune
