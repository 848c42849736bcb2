#include "screens/playerbar.h"

namespace mirelune {

PlayerBar::PlayerBar(ServiceRegistry &registry, QWidget *parent) : QWidget(parent), m_registry(registry)
{
    setObjectName(QStringLiteral("PlayerBar"));
    hide();
}

} // namespace mirelune
