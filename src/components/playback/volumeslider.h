#pragma once

#include "components/neuslider.h"

namespace mirelune {

class RegistryWatcher;
class ServiceRegistry;

// A slider over the player's volume, 0.0 to 1.0: it follows the player and sets the volume while it moves.
class VolumeSlider final : public NeuSlider {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VolumeSlider)
public:
    explicit VolumeSlider(ServiceRegistry &registry, QWidget *parent = nullptr);

    // The icon for a volume: muted at 0, low below one half, high from there.
    static QString iconFor(double volume);

Q_SIGNALS:
    void volumeShown(double volume);

private:
    static constexpr int kSteps = 100;
    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
};

} // namespace mirelune
