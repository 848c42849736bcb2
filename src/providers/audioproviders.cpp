#include "providers/audioproviders.h"

#include "platform/audioenginempv.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace mirelune {

const Provider<AudioEngineFactory> audioEngineFactoryProvider{
    "audioEngineFactoryProvider", [](Ref &) -> AudioEngineFactory {
        return []() {
            // A live window's packets go to disk rather than memory (the file is unlinked at once).
            MpvAudioEngine::Options options;
            // "null" plays without a sound device: machines without one, start-up measurements.
            options.audioOutput = qgetenv("MIRELUNE_AUDIO_OUTPUT");
            const QString dir =
                QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/playback");
            if (QDir().mkpath(dir))
                options.cacheDir = QFile::encodeName(dir);
            return std::make_unique<MpvAudioEngine>(std::move(options));
        };
    }};

const Provider<LocalFileLookup> episodeFileProvider{
    "episodeFileProvider",
    [](Ref &) -> LocalFileLookup { return [](const QString &) -> std::optional<QString> { return std::nullopt; }; }};

const Provider<LocalFileLookup> recordingFileProvider{
    "recordingFileProvider",
    [](Ref &) -> LocalFileLookup { return [](const QString &) -> std::optional<QString> { return std::nullopt; }; }};

const StateProvider<AudioNotifier> audioPlayerProvider{"audioPlayerProvider",
                                                       [](Ref &ref) { return std::make_shared<AudioNotifier>(ref); }};

} // namespace mirelune
