#pragma once

#include <QWidget>

class QStackedLayout;

namespace mirelune {

class ServiceRegistry;
class RegistryWatcher;
class NeuThemeTransition;

// The application shell: theme, home screen, routes and the application-wide overlays and notices.
class OrvaneApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OrvaneApp)
public:
    explicit OrvaneApp(ServiceRegistry &registry, QWidget *parent = nullptr);
    ~OrvaneApp() override;

    ServiceRegistry &registry() const { return m_registry; }

private:
    // Light or dark from the theme mode, built from the current tokens; changes animate.
    void applyTheme();

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    QStackedLayout *m_stack;
    NeuThemeTransition *m_themeTransition = nullptr;
};

} // namespace mirelune
