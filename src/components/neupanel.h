#pragma once

#include <QColor>
#include <QFrame>

#include <optional>

namespace mirelune {

// A card: paper (or a given colour), outline, rounded corners and the hard shadow. Content goes in a layout;
// the margins keep it clear of the outline and the shadow.
class NeuPanel : public QFrame {
    Q_OBJECT
public:
    explicit NeuPanel(QWidget *parent = nullptr);

    void setFill(std::optional<QColor> color);
    void setRadius(std::optional<double> radius);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void updateMargins();

    std::optional<QColor> m_fill;
    std::optional<double> m_radius;
};

} // namespace mirelune
