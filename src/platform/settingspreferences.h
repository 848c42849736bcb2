#pragma once

#include "platform/preferencesstore.h"

#include <memory>

class QSettings;

namespace mirelune {

// Preferences in QSettings. The program's store lives in the user's config location under "Mirelune";
// a file path gives a private INI file instead (tests).
// INI files keep no types: numbers and booleans read back as their text, which the typed accessors of
// PreferencesStore convert.
class SettingsPreferences final : public PreferencesStore {
public:
    SettingsPreferences();
    explicit SettingsPreferences(const QString &iniFilePath);
    ~SettingsPreferences() override;
    SettingsPreferences(const SettingsPreferences &) = delete;
    SettingsPreferences &operator=(const SettingsPreferences &) = delete;

    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    // Writes to disk; throws AppError when the file cannot be written.
    void sync() override;

    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace mirelune
