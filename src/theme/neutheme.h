#pragma once

#include "theme/neucolors.h"

#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace mirelune {

// Everything one brightness of the visual language needs in Qt: a palette, one generated style sheet for the
// stock widgets, and the colours the painted components read.
struct NeuTheme {
    NeuColors colors;
    QPalette palette;
    QString styleSheet;
    QFont font;

    // Themes the whole application.
    void applyTo(QApplication &app) const;
    // Themes one subtree only (the gallery shows light and dark side by side this way).
    void applyTo(QWidget *root) const;
};

NeuTheme buildNeuTheme(const NeuTokens &tokens, Brightness brightness);
// From colours directly, for the blended frames of a theme change.
NeuTheme buildNeuTheme(const NeuColors &colors);

// The style sheet alone; exposed so that OnAccentTheme and tests can reuse it.
QString neuStyleSheet(const NeuColors &colors);
// A colour as a style sheet value, alpha included.
QString cssColor(const QColor &color);
// Outline widths in style sheets are whole pixels.
int cssBorderWidth(double width);

} // namespace mirelune
