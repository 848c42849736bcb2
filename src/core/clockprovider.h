#pragma once

#include "core/clock.h"
#include "core/serviceregistry.h"

namespace mirelune {

// The clock every timer and "now" goes through; tests override it with a ManualClock.
inline const Provider<std::shared_ptr<Clock>> clockProvider{
    "clockProvider", [](Ref &) -> std::shared_ptr<Clock> { return std::make_shared<SystemClock>(); }};

} // namespace mirelune
