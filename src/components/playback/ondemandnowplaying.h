#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

namespace mirelune {

class ElidedLabel;
class NeuIconButton;
class NeuTitleBar;
class PlayPauseButton;
class ScrubBar;
class ServiceRegistry;
class SkipButton;
class SpeedControl;
class TransportControls;
struct PlayerState;

// The now-playing page of an episode or a recording: artwork, title and subtitle, the scrub bar, the skip, seek
// and play controls with the speed, and the volume. The screen that uses it fills in the item.
class OnDemandNowPlaying final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnDemandNowPlaying)
public:
    static constexpr int kSeekStep = 30;

    struct Inputs {
        // Taken over by the page.
        QWidget *artwork = nullptr;
        int titleLines = 2;
        QString previousToolTip;
        QString nextToolTip;
        // Optional, taken over: text under the subtitle, and a button in the app bar before "Stop".
        QWidget *extraText = nullptr;
        QWidget *extraAction = nullptr;
    };

    OnDemandNowPlaying(ServiceRegistry &registry, Inputs inputs, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    // None hides the line.
    void setSubtitle(const std::optional<QString> &subtitle);

    // Where a seek by `seconds` from the current position lands: never before the start, and never past the end
    // once the length is known.
    static std::chrono::milliseconds seekTarget(const PlayerState &state, int seconds);

    QWidget *content() const { return m_content; }
    ElidedLabel *titleLabel() const { return m_title; }
    ElidedLabel *subtitleLabel() const { return m_subtitle; }
    ScrubBar *scrubBar() const { return m_scrub; }
    TransportControls *transport() const { return m_transport; }
    NeuIconButton *previousButton() const;
    SkipButton *backButton() const;
    PlayPauseButton *playPauseButton() const;
    SkipButton *forwardButton() const;
    NeuIconButton *nextButton() const;
    SpeedControl *speedControl() const { return m_speed; }
    NeuIconButton *stopButton() const { return m_stop; }

private:
    void seekBy(int seconds);

    ServiceRegistry &m_registry;
    QWidget *m_content;
    ElidedLabel *m_title;
    ElidedLabel *m_subtitle;
    ScrubBar *m_scrub;
    TransportControls *m_transport;
    SpeedControl *m_speed;
    NeuIconButton *m_stop;
};

} // namespace mirelune
