#pragma once

#include "quillet/models/settingsstate.h"
#include "quillet/models/userstate.h"

#include <QCoroTask>

#include <memory>

namespace mirelune {

class SecureStore;
class PreferencesStore;

// Keeps the user record in the secure store and the theme mode in the preferences store.
class StorageService {
public:
    StorageService(std::shared_ptr<SecureStore> secureStore, std::shared_ptr<PreferencesStore> preferences);

    // The stored user, or the empty user when none is stored. Throws AppError when the record cannot be read
    // or decoded.
    QCoro::Task<UserState> loadUser();
    QCoro::Task<> saveUser(UserState user);

    // Throws AppError when the preferences store fails.
    SettingsState loadSettings() const;
    void saveSettings(const SettingsState &settings);

private:
    std::shared_ptr<SecureStore> m_secure;
    std::shared_ptr<PreferencesStore> m_preferences;
};

} // namespace mirelune
