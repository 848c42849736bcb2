/*
 * Stacks a busy bar over a line of text, with equal stretches above and below to keep the pair
 * centred vertically; covering the window is left to the base class.
 */
#include "app/loginrecoveryoverlay.h"

#include "components/statepages.h"
#include "theme/neutype.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace mirelune {

LoginRecoveryOverlay::LoginRecoveryOverlay(QWidget *parent) : FullWindowOverlay(parent)
{
    setObjectName(QStringLiteral("loginRecoveryOverlay"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(busyBar(this), 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    auto *text = new QLabel(QStringLiteral("Signing you in…"), this);
    setNeuTextRole(text, NeuTextRole::title);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

} // namespace mirelune
