#pragma once

#include <QWidget>

namespace mirelune {

// A container for content placed on an accent surface: its text, icons, fields and chips use `onAccent`.
class OnAccentTheme : public QWidget {
    Q_OBJECT
public:
    explicit OnAccentTheme(QWidget *parent = nullptr);

    // Re-derives the colours from the enclosing theme; called when the theme changes.
    void refresh();

protected:
    bool event(QEvent *event) override;
};

// The style sheet of an accent subtree, exposed for tests.
struct NeuColors;
QString onAccentStyleSheet(const NeuColors &enclosing);

} // namespace mirelune
