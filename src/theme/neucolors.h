#pragma once

#include "theme/brightness.h"
#include "theme/neutokens.h"

#include <QColor>
#include <QMetaType>

class QWidget;

namespace mirelune {

// The colours a widget paints with: the tokens plus the neutral colours of the current brightness.
struct NeuColors {
    NeuTokens tokens;
    QColor ink;
    QColor paper;
    QColor tabStrip;

    static NeuColors of(const NeuTokens &tokens, Brightness brightness);
    // The colours in effect for a widget: the nearest themed ancestor's, else the application's, else the
    // built-in light colours.
    static NeuColors of(const QWidget *widget);
    // Attaches colours to a widget subtree.
    static void attach(QWidget *widget, const NeuColors &colors);

    // For content placed on a surface of `color`.
    NeuColors on(const QColor &color) const;

    // Part way between two themes: neutral colours blend linearly, tokens switch half-way.
    static NeuColors lerp(const NeuColors &from, const NeuColors &to, double t);

    bool operator==(const NeuColors &) const = default;
};

QColor withAlpha(const QColor &color, int alpha);

} // namespace mirelune

Q_DECLARE_METATYPE(mirelune::NeuColors)
