/*
 * Supplies the registry entries playback is built from: the engine factory, one file lookup each
 * for episodes and recordings, and the controller, which gets the registry's `Ref`.
 */
#include "providers/audioproviders.h"

#include "platform/audioengine.h"

namespace mirelune {

const Provider<AudioEngineFactory> audioEngineFactoryProvider{"audioEngineFactoryProvider", wiredByApp};

// The id is ignored, so callers need another source for the audio.
const Provider<LocalFileLookup> episodeFileProvider{
    "episodeFileProvider",
    [](Ref &) -> LocalFileLookup { return [](const QString &) -> std::optional<QString> { return std::nullopt; }; }};

const Provider<LocalFileLookup> recordingFileProvider{
    "recordingFileProvider",
    [](Ref &) -> LocalFileLookup { return [](const QString &) -> std::optional<QString> { return std::nullopt; }; }};

const StateProvider<AudioNotifier> audioPlayerProvider{"audioPlayerProvider",
                                                       [](Ref &ref) { return std::make_shared<AudioNotifier>(ref); }};

} // namespace mirelune
