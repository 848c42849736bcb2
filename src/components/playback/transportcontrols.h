#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QSpacerItem;

namespace mirelune {

class NeuIconButton;
class PlayPauseButton;
class RegistryWatcher;
class ServiceRegistry;
class SkipButton;
class VolumeDeviceBar;
struct PlayerState;

// The transport block of the now-playing screens: a row with the previous and next item, a step back and forward
// and play/pause in the middle, and the volume bar under it. Each screen adds its own controls in one of three
// places, so that a control every now-playing screen needs is added once, here.
class TransportControls final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransportControls)
public:
    struct Options {
        int stepSeconds = 30;
        // The play/pause button: the icon's size when plain, the square's side when filled.
        int playPauseSize = 40;
        bool filledPlayPause = false;
        QString previousToolTip;
        QString nextToolTip;
    };

    enum class Place {
        // In the centred group, after "next".
        afterButtons,
        // At the right end of the row; the buttons stay centred.
        rowEnd,
        // At the end of the volume bar.
        volumeBar,
    };

    TransportControls(ServiceRegistry &registry, const Options &options, QWidget *parent = nullptr);

    // Takes over `control`; controls of one place follow each other in the order they were added.
    void addControl(QWidget *control, Place place);

    NeuIconButton *previousButton() const { return m_previous; }
    SkipButton *backButton() const { return m_back; }
    PlayPauseButton *playPauseButton() const { return m_playPause; }
    SkipButton *forwardButton() const { return m_forward; }
    NeuIconButton *nextButton() const { return m_next; }
    VolumeDeviceBar *volumeBar() const { return m_volume; }

Q_SIGNALS:
    // The step buttons were pressed: minus the step for back, the step for forward. What a step moves (the live
    // window, the position) is the screen's to say.
    void stepRequested(int seconds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(const PlayerState &state);
    void balanceRowEnd();
    // Tab goes along the row, then along the volume bar, whatever order the controls were made in.
    void chainTabOrder();

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    QHBoxLayout *m_row;
    // Room on the left as wide as the controls at the row's right end, which keeps the buttons centred.
    QSpacerItem *m_balance;
    QList<QWidget *> m_afterButtons;
    QList<QWidget *> m_rowEnd;
    QList<QWidget *> m_volumeControls;
    NeuIconButton *m_previous;
    SkipButton *m_back;
    PlayPauseButton *m_playPause;
    SkipButton *m_forward;
    NeuIconButton *m_next;
    VolumeDeviceBar *m_volume;
};

} // namespace mirelune
