/*
 * Gives the preferences provider a builder that makes a SettingsPreferences on the user's native
 * QSettings location.
 */
#include "platform/preferencesstoreprovider.h"

#include "platform/settingspreferences.h"

namespace mirelune {

const Provider<std::shared_ptr<PreferencesStore>> preferencesStoreProvider{
    "preferencesStoreProvider",
    [](Ref &) -> std::shared_ptr<PreferencesStore> { return std::make_shared<SettingsPreferences>(); }};

} // namespace mirelune
