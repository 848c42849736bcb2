#pragma once

#include <QAbstractButton>

namespace mirelune {

// A button made of other widgets (an icon and text, a heading): it takes clicks and the keyboard for all of them
// and shows a dashed outline while the keyboard is on it. Its children go in its layout and should let the mouse
// through (Qt::WA_TransparentForMouseEvents).
class ContainerButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContainerButton)
public:
    explicit ContainerButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace mirelune
