/*
 * Links a slider of whole steps to the player's volume in both directions: the watcher moves the
 * slider with its signals blocked, and a value changed in any other way is sent to the player.
 */
#include "components/playback/volumeslider.h"

#include "core/serviceregistry.h"
#include "providers/audioproviders.h"

#include <QSignalBlocker>

#include <cmath>

namespace mirelune {

VolumeSlider::VolumeSlider(ServiceRegistry &registry, QWidget *parent)
    : NeuSlider(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this))
{
    setObjectName(QStringLiteral("VolumeSlider"));
    setRange(0, kSteps);
    setSingleStep(5);
    setPageStep(10);
    setToolTip(QStringLiteral("Volume"));
    setAccessibleName(QStringLiteral("Volume"));
    m_watcher->watch(
        audioPlayerProvider, [](const PlayerState &s) { return s.volume; },
        [this](double volume) {
            {
                // Following the player must not echo back as a change of the user's.
                const QSignalBlocker quiet(this);
                // Rounded, not cut off: 0.29 * 100 comes out just under 29 and would otherwise
                // show as 28.
                setValue(static_cast<int>(std::lround(volume * kSteps)));
            }
            update();
            // Emitted after the inner scope has ended, since the blocker would silence this signal
            // too.
            Q_EMIT volumeShown(volume);
        });
    connect(this, &QSlider::valueChanged, this,
            [this](int value) { m_registry.owner(audioPlayerProvider)->setVolume(double(value) / kSteps); });
}

QString VolumeSlider::iconFor(double volume)
{
    if (volume <= 0)
        return QStringLiteral("volume_off");
    return volume < 0.5 ? QStringLiteral("volume_down") : QStringLiteral("volume_up");
}

} // namespace mirelune
