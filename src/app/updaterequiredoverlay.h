#pragma once

#include "app/fullwindowoverlay.h"

class QLabel;
class QPushButton;

namespace mirelune {

class RegistryWatcher;
class ServiceRegistry;
struct VersionGate;

// Covers the window while this version must be updated; "Check again" fetches the configuration anew.
class UpdateRequiredOverlay final : public FullWindowOverlay {
    Q_OBJECT
public:
    UpdateRequiredOverlay(ServiceRegistry &registry, const QString &platform, QWidget *parent);

private:
    void apply(const VersionGate &gate);

    ServiceRegistry &m_registry;
    QString m_platform;
    RegistryWatcher *m_watcher;
    QLabel *m_message;
    QPushButton *m_getUpdate;
    QString m_storeUrl;
};

} // namespace mirelune
