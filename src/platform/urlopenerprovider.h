#pragma once

#include "core/serviceregistry.h"
#include "platform/urlopener.h"

#include <memory>

namespace mirelune {

// The system's URL opener. The core library has no desktop services, so the application overrides this entry
// with its desktop opener and tests with a double that plays the browser.
extern const Provider<std::shared_ptr<UrlOpener>> urlOpenerProvider;

} // namespace mirelune
