#pragma once

#include "core/serviceregistry.h"
#include "platform/preferencesstore.h"

#include <memory>

namespace mirelune {

// The preferences of this user: QSettings, wired by the composition root; tests give a MemoryPreferences.
extern const Provider<std::shared_ptr<PreferencesStore>> preferencesStoreProvider;

} // namespace mirelune
