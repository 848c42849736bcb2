/*
 * Pairs a mute button with the volume slider. The slider reports each volume it shows and the
 * button picks its icon from that, while a click on the button writes to the player and not to the
 * slider.
 */
#include "components/playback/volumedevicebar.h"

#include "components/neuiconbutton.h"
#include "components/playback/volumeslider.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"

#include <QHBoxLayout>

namespace mirelune {

VolumeDeviceBar::VolumeDeviceBar(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_mute(new NeuIconButton(QStringLiteral("volume_up"), QStringLiteral("Mute"), this)),
      m_slider(new VolumeSlider(registry, this))
{
    setObjectName(QStringLiteral("VolumeDeviceBar"));
    m_mute->setObjectName(QStringLiteral("muteButton"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_mute);
    layout->addWidget(m_slider, 1);
    connect(m_slider, &VolumeSlider::volumeShown, m_mute,
            [this](double volume) { m_mute->setIconName(VolumeSlider::iconFor(volume)); });
    // The slider exists before the connection above, so a volume it reported while being built did
    // not reach the button.
    m_mute->setIconName(VolumeSlider::iconFor(registry.read(audioPlayerProvider).volume));
    connect(m_mute, &QAbstractButton::clicked, this, [&registry]() {
        auto player = registry.owner(audioPlayerProvider);
        // At 0.8 a click sets 0, and the next click sets 0.33.
        player->setVolume(player->state().volume != 0 ? 0.0 : kUnmuteLevel);
    });
}

void VolumeDeviceBar::addControl(QWidget *control)
{
    control->setParent(this);
    layout()->addWidget(control);
}

} // namespace mirelune
