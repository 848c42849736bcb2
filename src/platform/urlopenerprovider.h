#pragma once

#include "core/serviceregistry.h"
#include "platform/urlopener.h"

#include <memory>

namespace mirelune {

// The system's URL opener (the desktop's, which needs the GUI library), wired by the composition root; tests give
// a double that plays the browser.
extern const Provider<std::shared_ptr<UrlOpener>> urlOpenerProvider;

} // namespace mirelune
