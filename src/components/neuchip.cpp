/*
 * A push button tagged with the chip variant and held at its size hint.
 */
#include "components/neuchip.h"

namespace mirelune {

NeuChip::NeuChip(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setProperty("neuVariant", QStringLiteral("chip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace mirelune
