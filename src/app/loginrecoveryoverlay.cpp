#include "app/loginrecoveryoverlay.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace mirelune {

LoginRecoveryOverlay::LoginRecoveryOverlay(QWidget *parent) : FullWindowOverlay(parent)
{
    setObjectName(QStringLiteral("loginRecoveryOverlay"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto *progress = new QProgressBar(this);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 8);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    auto *text = new QLabel(QStringLiteral("Signing you in…"), this);
    text->setProperty("neuText", QStringLiteral("title"));
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

} // namespace mirelune
