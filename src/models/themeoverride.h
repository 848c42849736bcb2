#pragma once

#include "models/colortext.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <variant>

namespace mirelune {

struct NeuTokens;

// The backend's changes to the design tokens and the two palettes; only valid entries are kept.
struct ThemeOverride {
    // A colour token holds an Argb, a number token a double.
    using TokenValue = std::variant<Argb, double>;

    QMap<QString, TokenValue> tokens;
    QMap<QString, Argb> light; // "ink", "paper", "tabStrip"
    QMap<QString, Argb> dark;

    static const QStringList &colorTokenNames();
    static const QStringList &numberTokenNames();
    static const QStringList &paletteNames();
    // Inclusive range a number token must lie in.
    static std::pair<double, double> numberTokenRange(const QString &name);

    bool isEmpty() const { return tokens.isEmpty() && light.isEmpty() && dark.isEmpty(); }

    // The built-in tokens with this override laid over them. Defined with the theme, which owns NeuTokens.
    NeuTokens applyTo() const;

    static ThemeOverride fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const ThemeOverride &) const = default;
};

} // namespace mirelune
