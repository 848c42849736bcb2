#include "components/neusnackbar.h"

#include "theme/neudecoration.h"
#include "theme/neutype.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace mirelune {

NeuSnackBar::NeuSnackBar(const QString &message, QWidget *parent) : OnAccentTheme(parent)
{
    auto *layout = new QHBoxLayout(this);
    const NeuColors colors = NeuColors::of(parentWidget());
    const int bw = qCeil(colors.tokens.borderWidth);
    const int shadow = qCeil(colors.tokens.shadowOffset);
    layout->setContentsMargins(16 + bw, 10 + bw, 12 + bw + shadow, 10 + bw + shadow);
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("snackBarMessage"));
    m_message->setWordWrap(true);
    setNeuTextRole(m_message, NeuTextRole::labelLarge);
    layout->addWidget(m_message, 1);
}

QString NeuSnackBar::message() const
{
    return m_message->text();
}

void NeuSnackBar::setActionText(const QString &text)
{
    if (!m_action) {
        m_action = new QPushButton(this);
        m_action->setProperty("neuVariant", QStringLiteral("text"));
        setNeuTextRole(m_action, NeuTextRole::titleMedium);
        connect(m_action, &QPushButton::clicked, this, &NeuSnackBar::actionTriggered);
        layout()->addWidget(m_action);
    }
    m_action->setText(text);
}

void NeuSnackBar::paintEvent(QPaintEvent *)
{
    const NeuColors outer = NeuColors::of(parentWidget());
    QPainter painter(this);
    neuDecoration(outer, std::nullopt, outer.tokens.accent).paint(painter, rect());
}

} // namespace mirelune
