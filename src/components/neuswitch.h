#pragma once

#include <QAbstractButton>

namespace mirelune {

// An on/off switch: paper thumb, track accent3 when on and paper when off, outlined in ink.
class NeuSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit NeuSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(52, 32); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

} // namespace mirelune
