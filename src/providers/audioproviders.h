#pragma once

#include "core/serviceregistry.h"
#include "providers/audionotifier.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mirelune {

class AudioEngine;

using AudioEngineFactory = std::function<std::unique_ptr<AudioEngine>()>;

// Makes the engine of the playback controller: libmpv on the sound device, wired by the composition root. Tests
// give a scripted engine or libmpv on the null output.
extern const Provider<AudioEngineFactory> audioEngineFactoryProvider;

// The path of an item's downloaded file by the item's id, or none.
using LocalFileLookup = std::function<std::optional<QString>(const QString &id)>;
// Downloaded episodes and recordings. Nothing is kept on this device yet, so both find none; the download maps
// take their place.
extern const Provider<LocalFileLookup> episodeFileProvider;
extern const Provider<LocalFileLookup> recordingFileProvider;

extern const StateProvider<AudioNotifier> audioPlayerProvider;

} // namespace mirelune
