#pragma once

#include "core/serviceregistry.h"
#include "platform/preferencesstore.h"
#include "platform/settingspreferences.h"

#include <memory>

namespace mirelune {

// The preferences of this user; tests override it with a MemoryPreferences.
inline const Provider<std::shared_ptr<PreferencesStore>> preferencesStoreProvider{
    "preferencesStoreProvider",
    [](Ref &) -> std::shared_ptr<PreferencesStore> { return std::make_shared<SettingsPreferences>(); }};

} // namespace mirelune
