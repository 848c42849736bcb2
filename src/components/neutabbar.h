#pragma once

#include <QTabBar>

namespace mirelune {

// Tabs on the tab strip; the selected one is a raised folder tab joined to the page below it.
class NeuTabBar final : public QTabBar {
    Q_OBJECT
public:
    explicit NeuTabBar(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    QSize tabSizeHint(int index) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_pressed = -1;
};

} // namespace mirelune
