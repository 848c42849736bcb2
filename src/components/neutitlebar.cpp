#include "components/neutitlebar.h"

#include "theme/neucolors.h"
#include "theme/neutype.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace mirelune {

NeuTitleBar::NeuTitleBar(const QString &title, QWidget *parent) : OnAccentTheme(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(16, 8, 12, 8);
    m_layout->setSpacing(8);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("titleBarTitle"));
    setNeuTextRole(m_title, NeuTextRole::title);
    m_layout->addWidget(m_title, 1);
    setMinimumHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NeuTitleBar::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString NeuTitleBar::title() const
{
    return m_title->text();
}

void NeuTitleBar::setLeading(QWidget *widget)
{
    widget->setParent(this);
    m_layout->insertWidget(0, widget);
}

void NeuTitleBar::addBesideTitle(QWidget *widget)
{
    widget->setParent(this);
    m_layout->insertWidget(m_layout->indexOf(m_title) + 1, widget, 1);
}

void NeuTitleBar::setTitleVisible(bool visible)
{
    m_title->setVisible(visible);
}

void NeuTitleBar::setTitleAlignment(Qt::Alignment alignment)
{
    m_title->setAlignment(alignment | Qt::AlignVCenter);
}

void NeuTitleBar::addAction(QWidget *widget)
{
    widget->setParent(this);
    m_layout->addWidget(widget);
}

QSize NeuTitleBar::sizeHint() const
{
    return QSize(OnAccentTheme::sizeHint().width(), 56);
}

void NeuTitleBar::paintEvent(QPaintEvent *)
{
    // Our own colours are the on-accent ones; the bar's surface and outline come from the enclosing theme.
    const NeuColors outer = NeuColors::of(parentWidget());
    QPainter painter(this);
    painter.fillRect(rect(), outer.tokens.accent);
    const double bw = outer.tokens.borderWidth;
    if (bw > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(QRectF(0, height() - bw, width(), bw), outer.ink);
    }
}

} // namespace mirelune
