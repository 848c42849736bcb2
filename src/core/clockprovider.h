#pragma once

#include "core/clock.h"
#include "core/serviceregistry.h"

#include <memory>

namespace mirelune {

// The clock every timer and "now" goes through; tests override it with a ManualClock.
extern const Provider<std::shared_ptr<Clock>> clockProvider;

} // namespace mirelune
