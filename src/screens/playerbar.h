#pragma once

#include <QWidget>

namespace mirelune {

class ServiceRegistry;

// The bar across the bottom of the main pages showing what plays, with play/pause, stop and volume; clicking it
// opens the now-playing screen. It takes no space while nothing is loaded.
class PlayerBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayerBar)
public:
    explicit PlayerBar(ServiceRegistry &registry, QWidget *parent = nullptr);

private:
    ServiceRegistry &m_registry;
};

} // namespace mirelune
