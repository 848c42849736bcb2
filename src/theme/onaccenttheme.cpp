/*
 * Gives a widget subtree on an accent surface its own colours, derived from the theme around it.
 * refresh reads the parent's colours, attaches the derived set to this widget, then updates
 * palette and style sheet. It runs on construction, on a change of parent and when NeuTheme is
 * applied.
 */
#include "theme/onaccenttheme.h"

#include "theme/neucolors.h"
#include "theme/neutheme.h"

#include <QEvent>

namespace mirelune {

QString onAccentStyleSheet(const NeuColors &enclosing)
{
    const NeuTokens &t = enclosing.tokens;
    const QString on = cssColor(t.onAccent);
    const int bw = cssBorderWidth(t.borderWidth);
    const int focusBw = bw == 0 ? 0 : std::max(bw + 1, cssBorderWidth(t.borderWidth + 0.5));
    // The first three arg calls fill %1 to %3, and the last fills %4 to %6 in order. Selected text
    // gets a tint of onAccent at 51 of 255, or 20 per cent.
    return QStringLiteral("QWidget { color: %1; }\n"
                          "QLineEdit, QPlainTextEdit, QTextEdit {"
                          " color: %1; background-color: transparent; border: %2px solid %1;"
                          " selection-background-color: %4; selection-color: %1; }\n"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-width: %3px; }\n"
                          "QPushButton[neuVariant=\"chip\"] {"
                          " background-color: %5; color: %1; border: %2px solid %1; }\n"
                          "QPushButton[neuVariant=\"chip\"]:checked { background-color: %6; }\n"
                          "QPushButton[neuVariant=\"text\"] { color: %1; }\n")
        .arg(on)
        .arg(bw)
        .arg(focusBw)
        .arg(cssColor(withAlpha(t.onAccent, 51)), cssColor(t.accent), cssColor(withAlpha(t.onAccent, 40)));
}

OnAccentTheme::OnAccentTheme(QWidget *parent) : QWidget(parent)
{
    // Events sent while QWidget's own constructor runs do not reach the override below, so the
    // first derivation is done here.
    refresh();
}

void OnAccentTheme::refresh()
{
    // Our own colours are derived; look at the enclosing theme, not at what we attached last time.
    const NeuColors enclosing = NeuColors::of(parentWidget());
    const NeuColors here = enclosing.on(enclosing.tokens.accent);
    NeuColors::attach(this, here);
    QPalette p = palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, here.ink);
    p.setColor(QPalette::PlaceholderText, withAlpha(here.ink, 170));
    setPalette(p);
    const QString sheet = onAccentStyleSheet(enclosing);
    // Setting a style sheet makes Qt style the subtree again, so an unchanged one is not set.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
    update();
}

bool OnAccentTheme::event(QEvent *event)
{
    // A new parent can mean a different enclosing theme.
    if (event->type() == QEvent::ParentChange)
        refresh();
    return QWidget::event(event);
}

} // namespace mirelune
