/*
 * Asks for a repaint every 50 ms while shown and leaves the drawing to paintProgressRing(); no
 * angle is kept here.
 */
#include "components/busyring.h"

#include "components/progressring.h"
#include "theme/neucolors.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>

namespace mirelune {

BusyRing::BusyRing(int size, QWidget *parent) : QWidget(parent), m_size(size), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    // Clicks go to whatever lies under the ring.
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
    const qreal stroke = std::max(2.0, m_size / 10.0);
    // Inset by half the stroke, as the pen is centred on the ring: size 20 gives stroke 2 and a
    // ring 18 across.
    const QRectF ring = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    paintProgressRing(painter, ring, m_color.value_or(NeuColors::of(this).ink), stroke);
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
