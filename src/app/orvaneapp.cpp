#include "app/orvaneapp.h"

#include "core/serviceregistry.h"

#include <QLabel>
#include <QStackedLayout>

namespace mirelune {

OrvaneApp::OrvaneApp(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("OrvaneApp"));
    auto *home = new QLabel(QStringLiteral("Mirelune"), this);
    home->setObjectName(QStringLiteral("HomeScreen"));
    home->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(home);
}

OrvaneApp::~OrvaneApp() = default;

} // namespace mirelune
