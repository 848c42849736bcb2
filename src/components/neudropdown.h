#pragma once

#include <QComboBox>

namespace mirelune {

// A drop-down selector inside the standard outline, with an ink arrow and a faint hint when nothing is chosen.
class NeuDropdown final : public QComboBox {
    Q_OBJECT
public:
    explicit NeuDropdown(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace mirelune
