#include "providers/audioproviders.h"

#include "platform/audioenginempv.h"

namespace mirelune {

const Provider<AudioEngineFactory> audioEngineFactoryProvider{
    "audioEngineFactoryProvider",
    [](Ref &) -> AudioEngineFactory { return []() { return std::make_unique<MpvAudioEngine>(); }; }};

} // namespace mirelune
