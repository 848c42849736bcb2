#pragma once

#include <QWidget>

namespace mirelune {

class NeuIconButton;
class ServiceRegistry;
class VolumeSlider;

// The volume row of the now-playing screens: a mute button, the volume slider, and the controls the screens add
// after it.
class VolumeDeviceBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VolumeDeviceBar)
public:
    // What muting brings back: the level before it is not remembered.
    static constexpr double kUnmuteLevel = 0.33;

    explicit VolumeDeviceBar(ServiceRegistry &registry, QWidget *parent = nullptr);

    // Takes over `control` and places it after the slider and the controls added before it.
    void addControl(QWidget *control);

    NeuIconButton *muteButton() const { return m_mute; }
    VolumeSlider *slider() const { return m_slider; }

private:
    NeuIconButton *m_mute;
    VolumeSlider *m_slider;
};

} // namespace mirelune
