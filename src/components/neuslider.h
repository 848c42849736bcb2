#pragma once

#include <QColor>
#include <QSlider>

#include <optional>

namespace mirelune {

// A horizontal slider drawn with the slider theme; a press anywhere on it moves the thumb there.
class NeuSlider : public QSlider {
    Q_OBJECT
public:
    explicit NeuSlider(QWidget *parent = nullptr);

    void setInactiveTrack(std::optional<QColor> color);
    QSize sizeHint() const override { return QSize(200, 40); }
    QSize minimumSizeHint() const override { return QSize(60, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double fraction() const;
    void moveTo(double x);

    std::optional<QColor> m_inactive;
    bool m_dragging = false;
};

} // namespace mirelune
