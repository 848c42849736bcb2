/*
 * Makes the default clock a SystemClock, handed out as a Clock.
 */
#include "core/clockprovider.h"

namespace mirelune {

const Provider<std::shared_ptr<Clock>> clockProvider{
    "clockProvider", [](Ref &) -> std::shared_ptr<Clock> { return std::make_shared<SystemClock>(); }};

} // namespace mirelune
