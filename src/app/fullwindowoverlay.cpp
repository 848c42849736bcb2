/*
 * Keeps a widget the size of its parent by filtering the parent's resize events, and fits and
 * raises it again whenever it is shown.
 */
#include "app/fullwindowoverlay.h"

#include <QEvent>

namespace mirelune {

FullWindowOverlay::FullWindowOverlay(QWidget *parent) : QWidget(parent)
{
    setProperty("neuPage", true);
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    // The parent must not be null, as it is used here without a check.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    hide();
}

bool FullWindowOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void FullWindowOverlay::showEvent(QShowEvent *event)
{
    setGeometry(parentWidget()->rect());
    raise();
    QWidget::showEvent(event);
}

} // namespace mirelune
