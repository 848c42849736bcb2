#pragma once

#include "quillet/models/thememode.h"

#include <QJsonObject>
#include <QString>

namespace mirelune {

// Local settings. The server host is always the built-in API base URL; only the theme mode is a choice.
struct SettingsState {
    QString syncServerHost = defaultServerHost();
    ThemeMode themeMode = ThemeMode::system;

    static QString defaultServerHost();

    // A new mode; the server host stays the API base URL.
    SettingsState copyWith(ThemeMode mode) const;

    static SettingsState fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    bool operator==(const SettingsState &) const = default;
};

} // namespace mirelune
