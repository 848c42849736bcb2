/*
 * Supplies the built-in design tokens and lays a theme override over them. ThemeOverride::applyTo
 * starts from NeuTokens::builtIn and replaces the values whose name and type it recognises, so a
 * partial override still yields a full set.
 */
#include "theme/neutokens.h"

#include "models/themeoverride.h"

namespace mirelune {

namespace {

// fromRgba keeps the alpha byte, which the plain QColor constructor ignores. 0xFFFFD54F gives
// alpha 255, red 255, green 213, blue 79.
QColor argb(Argb value)
{
    return QColor::fromRgba(value);
}

// Names other than these three are skipped, and a colour without an entry keeps its earlier value.
void applyPalette(NeuPalette &palette, const QMap<QString, Argb> &entries)
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it.key() == QLatin1String("ink"))
            palette.ink = argb(it.value());
        else if (it.key() == QLatin1String("paper"))
            palette.paper = argb(it.value());
        else if (it.key() == QLatin1String("tabStrip"))
            palette.tabStrip = argb(it.value());
    }
}

} // namespace

NeuTokens NeuTokens::builtIn()
{
    NeuTokens t;
    t.accent = argb(0xFFFFD54F);
    t.accent2 = argb(0xFFFF8A80);
    t.accent3 = argb(0xFFA5D6A7);
    t.error = argb(0xFFEF5350);
    t.onAccent = argb(0xFF000000);
    t.playerBarBackground = argb(0xFFFFD54F);
    t.borderWidth = 2.5;
    t.shadowOffset = 3.0;
    t.radius = 6.0;
    t.radiusLarge = 12.0;
    t.light = NeuPalette{argb(0xFF000000), argb(0xFFFFFDF5), argb(0xFFEAE8E0)};
    t.dark = NeuPalette{argb(0xFFF4F0E6), argb(0xFF1B1B1F), argb(0xFF383840)};
    return t;
}

// Lives with the theme because it produces theme tokens; the override record itself stays in the core.
NeuTokens ThemeOverride::applyTo() const
{
    NeuTokens t = NeuTokens::builtIn();
    if (isEmpty())
        return t;
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        const QString &name = it.key();
        // The type of the value decides which names are looked up. A colour sent for "radius"
        // finds no slot here and is dropped, as is a number sent for "accent" below.
        if (const Argb *color = std::get_if<Argb>(&it.value())) {
            QColor *slot = name == QLatin1String("accent")                ? &t.accent
                           : name == QLatin1String("accent2")             ? &t.accent2
                           : name == QLatin1String("accent3")             ? &t.accent3
                           : name == QLatin1String("error")               ? &t.error
                           : name == QLatin1String("onAccent")            ? &t.onAccent
                           : name == QLatin1String("playerBarBackground") ? &t.playerBarBackground
                                                                          : nullptr;
            if (slot)
                *slot = argb(*color);
        } else {
            const double n = std::get<double>(it.value());
            double *slot = name == QLatin1String("borderWidth")    ? &t.borderWidth
                           : name == QLatin1String("shadowOffset") ? &t.shadowOffset
                           : name == QLatin1String("radius")       ? &t.radius
                           : name == QLatin1String("radiusLarge")  ? &t.radiusLarge
                                                                   : nullptr;
            if (slot)
                *slot = n;
        }
    }
    // The light and dark palettes are overridden separately, so changing "ink" in one leaves the
    // other alone.
    applyPalette(t.light, light);
    applyPalette(t.dark, dark);
    return t;
}

} // namespace mirelune
