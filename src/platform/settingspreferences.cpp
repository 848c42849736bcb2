/*
 * Keeps preferences in one QSettings object, which the constructor opens on either the user's
 * native store or an INI file at a given path. setValue() and remove() only pass the change to
 * QSettings and check no status; a failed save surfaces when sync() looks at the status and
 * throws. A caller that must know its changes reached the disk calls sync() after them.
 */
#include "platform/settingspreferences.h"

#include "core/apperror.h"

#include <QSettings>

namespace mirelune {

namespace {

QString statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::AccessError:
        return QStringLiteral("access denied");
    case QSettings::FormatError:
        return QStringLiteral("malformed file");
    case QSettings::NoError:
        break;
    }
    return QStringLiteral("no error");
}

} // namespace

SettingsPreferences::SettingsPreferences()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Mirelune"),
                                             QStringLiteral("Mirelune")))
{}

SettingsPreferences::SettingsPreferences(const QString &iniFilePath)
    : m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
SettingsPreferences::~SettingsPreferences() = default;

std::optional<QVariant> SettingsPreferences::value(const QString &key) const
{
    // A file that could not be read must not pass for an empty store.
    if (m_settings->status() == QSettings::FormatError)
        throw AppError(QStringLiteral("Could not read preferences (%1): %2")
                           .arg(statusText(m_settings->status()), m_settings->fileName()));
    // Keeps a missing key apart from a stored value, as QSettings::value() would answer a missing
    // one with an invalid QVariant.
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

void SettingsPreferences::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
}

void SettingsPreferences::remove(const QString &key)
{
    m_settings->remove(key);
}

void SettingsPreferences::sync()
{
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw AppError(QStringLiteral("Could not write preferences (%1): %2")
                           .arg(statusText(m_settings->status()), m_settings->fileName()));
}

QString SettingsPreferences::fileName() const
{
    return m_settings->fileName();
}

} // namespace mirelune
