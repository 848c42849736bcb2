/*
 * Runs the start-up steps one after another and then creates the application shell, which fills
 * this widget edge to edge. The steps come first, so whatever they set going in the registry has
 * already begun when the shell is built on that same registry.
 */
#include "app/orvanebootstrap.h"

#include "app/orvaneapp.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "providers/remoteconfigproviders.h"
#include "quillet/providers/quilletproviders.h"

#include <QVBoxLayout>

namespace mirelune {

OrvaneBootstrap::OrvaneBootstrap(ServiceRegistry &registry, std::vector<StartupStep> steps, QWidget *parent)
    : QWidget(parent), m_registry(registry)
{
    setObjectName(QStringLiteral("OrvaneBootstrap"));
    // Each step only starts its work; none waits for another.
    for (const auto &step : steps) {
        // A std::exception from one step is logged and the loop goes on, so a failed load neither
        // holds back the later steps nor keeps the shell from opening.
        try {
            step(m_registry);
        } catch (const std::exception &e) {
            qCWarning(lcApp) << "start-up step failed:" << e.what();
        }
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Parented to this widget, so Qt deletes the shell along with it.
    m_app = new OrvaneApp(m_registry, this);
    layout->addWidget(m_app);
}

OrvaneBootstrap::~OrvaneBootstrap() = default;

std::vector<OrvaneBootstrap::StartupStep> OrvaneBootstrap::defaultStartupSteps()
{
    // Started, not awaited: each owner publishes its own progress.
    return {
        [](ServiceRegistry &registry) { registry.owner(storeProvider)->hydrate(); },
        [](ServiceRegistry &registry) { registry.owner(remoteConfigProvider)->init(); },
    };
}

} // namespace mirelune
