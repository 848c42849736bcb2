#pragma once

#include "core/serviceregistry.h"
#include "providers/audionotifier.h"

#include <functional>
#include <memory>

namespace mirelune {

class AudioEngine;

using AudioEngineFactory = std::function<std::unique_ptr<AudioEngine>()>;

// Makes the engine of the playback controller: libmpv with the default audio output. Tests replace it with a
// scripted engine or with libmpv on the null output.
extern const Provider<AudioEngineFactory> audioEngineFactoryProvider;

inline const StateProvider<AudioNotifier> audioPlayerProvider{
    "audioPlayerProvider", [](Ref &ref) { return std::make_shared<AudioNotifier>(ref); }};

} // namespace mirelune
