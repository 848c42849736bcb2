#pragma once

#include <QPushButton>

namespace mirelune {

// A small outlined label on accent3 (onAccent fill inside accent areas); checkable for filter chips.
class NeuChip final : public QPushButton {
    Q_OBJECT
public:
    explicit NeuChip(const QString &text, QWidget *parent = nullptr);
};

} // namespace mirelune
