#pragma once

#include <QWidget>

#include <functional>
#include <vector>

namespace mirelune {

class ServiceRegistry;
class OrvaneApp;

// The root of the user interface: starts the first loads, then shows the application shell.
class OrvaneBootstrap final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OrvaneBootstrap)
public:
    using StartupStep = std::function<void(ServiceRegistry &)>;

    // The steps run in order without waiting for one another; `defaultStartupSteps` lists the program's own.
    OrvaneBootstrap(ServiceRegistry &registry, std::vector<StartupStep> steps, QWidget *parent = nullptr);
    ~OrvaneBootstrap() override;

    static std::vector<StartupStep> defaultStartupSteps();
    OrvaneApp *app() const { return m_app; }

private:
    ServiceRegistry &m_registry;
    OrvaneApp *m_app = nullptr;
};

} // namespace mirelune
