/*
 * Reads and writes the backend's overrides of colours, sizes and the light and dark palettes.
 * Reading walks the fixed name lists instead of the JSON keys, so unknown entries are ignored and
 * each value gets the check that suits its name. Colour and number tokens share one map, where the
 * type held by the variant tells toJson how to write the value.
 */
#include "models/themeoverride.h"

#include <cmath>

namespace mirelune {

namespace {

QMap<QString, Argb> paletteFrom(const QJsonValue &value)
{
    QMap<QString, Argb> palette;
    if (!value.isObject())
        return palette;
    const QJsonObject o = value.toObject();
    for (const QString &name : ThemeOverride::paletteNames()) {
        const QJsonValue v = o.value(name);
        if (!v.isString())
            continue;
        // A colour that does not parse leaves out its own name only; the rest of the palette is
        // kept.
        if (auto color = parseColor(v.toString()))
            palette.insert(name, *color);
    }
    return palette;
}

QJsonObject paletteJson(const QMap<QString, Argb> &palette)
{
    QJsonObject o;
    for (auto it = palette.begin(); it != palette.end(); ++it)
        o.insert(it.key(), colorToHex(it.value()));
    return o;
}

} // namespace

const QStringList &ThemeOverride::colorTokenNames()
{
    // These names are also the JSON keys, so fromJson ignores a token that is not listed.
    static const QStringList names{QStringLiteral("accent"),   QStringLiteral("accent2"),
                                   QStringLiteral("accent3"),  QStringLiteral("error"),
                                   QStringLiteral("onAccent"), QStringLiteral("playerBarBackground")};
    return names;
}

const QStringList &ThemeOverride::numberTokenNames()
{
    static const QStringList names{QStringLiteral("borderWidth"), QStringLiteral("shadowOffset"),
                                   QStringLiteral("radius"), QStringLiteral("radiusLarge")};
    return names;
}

const QStringList &ThemeOverride::paletteNames()
{
    static const QStringList names{QStringLiteral("ink"), QStringLiteral("paper"), QStringLiteral("tabStrip")};
    return names;
}

std::pair<double, double> ThemeOverride::numberTokenRange(const QString &name)
{
    if (name == QLatin1String("borderWidth"))
        return {0, 8};
    if (name == QLatin1String("shadowOffset"))
        return {0, 12};
    if (name == QLatin1String("radius"))
        return {0, 40};
    // Any name not handled above gets this range too, so a new number token needs its own case
    // unless 0 to 60 suits it.
    return {0, 60}; // radiusLarge
}

ThemeOverride ThemeOverride::fromJson(const QJsonValue &value)
{
    ThemeOverride theme;
    if (!value.isObject())
        return theme;
    const QJsonObject o = value.toObject();
    if (const QJsonValue tokens = o.value(QLatin1String("tokens")); tokens.isObject()) {
        const QJsonObject t = tokens.toObject();
        for (const QString &name : colorTokenNames()) {
            const QJsonValue v = t.value(name);
            if (!v.isString())
                continue;
            // Naming the alternative outright keeps the choice between Argb and double independent
            // of implicit conversions.
            if (auto color = parseColor(v.toString()))
                theme.tokens.insert(name, TokenValue(std::in_place_type<Argb>, *color));
        }
        for (const QString &name : numberTokenNames()) {
            const QJsonValue v = t.value(name);
            if (!v.isDouble())
                continue;
            const double n = v.toDouble();
            const auto [low, high] = numberTokenRange(name);
            // Values out of range are dropped, not clamped: a borderWidth of 8 is kept, while 9
            // leaves the token unset.
            if (std::isfinite(n) && n >= low && n <= high)
                theme.tokens.insert(name, TokenValue(std::in_place_type<double>, n));
        }
    }
    theme.light = paletteFrom(o.value(QLatin1String("light")));
    theme.dark = paletteFrom(o.value(QLatin1String("dark")));
    return theme;
}

QJsonObject ThemeOverride::toJson() const
{
    QJsonObject o;
    // An empty override gives {}. Past this point "tokens" is written even when it is empty, as
    // with an override that sets only a dark "ink".
    if (isEmpty())
        return o;
    QJsonObject t;
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        // get_if gives null when the variant holds the other type, so the std::get<double> below
        // cannot throw.
        if (const Argb *color = std::get_if<Argb>(&it.value()))
            t.insert(it.key(), colorToHex(*color));
        else
            t.insert(it.key(), std::get<double>(it.value()));
    }
    o.insert(QLatin1String("tokens"), t);
    if (!light.isEmpty())
        o.insert(QLatin1String("light"), paletteJson(light));
    if (!dark.isEmpty())
        o.insert(QLatin1String("dark"), paletteJson(dark));
    return o;
}

} // namespace mirelune
