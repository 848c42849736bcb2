/*
 * Builds a horizontal strip of icon, message and a trailing row of buttons, and paints its own
 * background and bottom line. The constructor leaves the button row empty, and addAction() fills
 * it from left to right.
 */
#include "components/neubanner.h"

#include "components/iconview.h"
#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace mirelune {

NeuBanner::NeuBanner(const QString &iconName, const QString &message, QWidget *parent)
    : QFrame(parent), m_message(message)
{
    setObjectName(QStringLiteral("banner"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->setSpacing(12);
    layout->addWidget(new IconView(iconName, 24, this));
    auto *label = new QLabel(message, this);
    label->setObjectName(QStringLiteral("bannerMessage"));
    label->setWordWrap(true);
    setNeuTextRole(label, NeuTextRole::labelLarge);
    // The stretch of 1 gives the message the spare width and keeps the buttons at the right end.
    layout->addWidget(label, 1);
    m_actions = new QHBoxLayout();
    m_actions->setSpacing(4);
    layout->addLayout(m_actions);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QAbstractButton *NeuBanner::addAction(const QString &text, std::function<void()> run)
{
    auto *button = new QPushButton(text, this);
    button->setProperty("neuVariant", QStringLiteral("text"));
    // The callback is moved into the connection and must not be empty, since calling an empty
    // std::function throws.
    connect(button, &QPushButton::clicked, this, [run = std::move(run)]() { run(); });
    m_actions->addWidget(button);
    return button;
}

void NeuBanner::paintEvent(QPaintEvent *)
{
    const NeuColors colors = NeuColors::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), colors.tabStrip);
    const double bw = colors.tokens.borderWidth;
    // A border of 2 on a height of 48 fills y 46 to 48.
    if (bw > 0)
        painter.fillRect(QRectF(0, height() - bw, width(), bw), colors.ink);
}

} // namespace mirelune
