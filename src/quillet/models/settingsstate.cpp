#include "quillet/models/settingsstate.h"

#include "buildsettings.h"

namespace mirelune {

QString SettingsState::defaultServerHost()
{
    return QString::fromUtf8(build::apiBaseUrl);
}

SettingsState SettingsState::copyWith(ThemeMode mode) const
{
    return SettingsState{defaultServerHost(), mode};
}

SettingsState SettingsState::fromJson(const QJsonObject &json)
{
    // The host is never taken from outside: the build decides where the program talks to.
    return SettingsState{defaultServerHost(), themeModeFromName(json.value(QLatin1String("themeMode")).toString())};
}

QJsonObject SettingsState::toJson() const
{
    return QJsonObject{{QStringLiteral("syncServerHost"), syncServerHost},
                       {QStringLiteral("themeMode"), themeModeName(themeMode)}};
}

} // namespace mirelune
