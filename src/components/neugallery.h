#pragma once

#include "theme/neutheme.h"

#include <QWidget>

namespace mirelune {

// Every themed control on one page, for people to look at and for tests to measure.
class NeuGallery final : public QWidget {
    Q_OBJECT
public:
    explicit NeuGallery(QWidget *parent = nullptr);

    void applyTheme(const NeuTheme &theme);
};

} // namespace mirelune
