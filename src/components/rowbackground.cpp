#include "components/rowbackground.h"

#include "theme/neucolors.h"

#include <QPainter>
#include <QWidget>

namespace mirelune {

bool paintRowBackground(QPainter *painter, const QStyleOptionViewItem &option, const NeuColors &colors)
{
    const bool current = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    if ((option.state & QStyle::State_MouseOver) || current)
        painter->fillRect(option.rect, colors.tabStrip);
    if (current) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(colors.ink, std::max(2.0, colors.tokens.borderWidth)));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), colors.tokens.radius,
                                 colors.tokens.radius);
        painter->restore();
    }
    return current;
}

} // namespace mirelune
