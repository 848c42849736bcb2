#include "theme/brightness.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyle>

namespace mirelune {

Brightness systemBrightness()
{
    // The platform's own palette, not the application's (which this theme replaces).
    const QPalette platform = QGuiApplication::instance() ? QGuiApplication::palette() : QPalette();
    return platform.color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

Brightness brightnessFor(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    return systemBrightness();
}

} // namespace mirelune
