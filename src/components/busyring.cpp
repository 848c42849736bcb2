#include "components/busyring.h"

#include "theme/neucolors.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>

namespace mirelune {

BusyRing::BusyRing(int size, QWidget *parent) : QWidget(parent), m_size(size), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void BusyRing::setColor(std::optional<QColor> color)
{
    m_color = std::move(color);
    update();
}

void BusyRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(2.0, m_size / 10.0);
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Where the gap is follows the clock, so every ring on screen turns alike.
    const int start = -static_cast<int>(QDateTime::currentMSecsSinceEpoch() % 1000) * 360 / 1000;
    painter.setPen(QPen(m_color.value_or(NeuColors::of(this).ink), stroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, start * 16, 270 * 16);
}

void BusyRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void BusyRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

} // namespace mirelune
