#pragma once

#include <QWidget>

namespace mirelune {

// Covers its parent window with the theme's background. The shell disables everything below while one is up,
// so no click, key or shortcut reaches the screens underneath.
class FullWindowOverlay : public QWidget {
    Q_OBJECT
public:
    explicit FullWindowOverlay(QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
};

} // namespace mirelune
