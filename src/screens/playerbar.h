#pragma once

#include "theme/onaccenttheme.h"

class QAbstractButton;

namespace mirelune {

class ElidedLabel;
class IconView;
class NeuIconButton;
class PodcastArt;
class PlayPauseButton;
class RegistryWatcher;
class ServiceRegistry;
class StationFavicon;
class VolumeSlider;
struct PlayerState;

// The bar across the bottom of the main pages showing what plays, with play/pause, stop and volume; clicking it
// (or Enter on its text) opens the now-playing screen. It takes no space while nothing is loaded.
class PlayerBar final : public OnAccentTheme {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayerBar)
public:
    static constexpr int kArtSize = 36;
    static constexpr int kSliderWidth = 100;

    explicit PlayerBar(ServiceRegistry &registry, QWidget *parent = nullptr);

    QString title() const;
    QString subtitle() const;
    PlayPauseButton *playPauseButton() const { return m_playPause; }
    NeuIconButton *stopButton() const { return m_stop; }
    VolumeSlider *volumeSlider() const { return m_volume; }
    QAbstractButton *openArea() const { return m_open; }
    // "REC" while a live recording runs.
    QWidget *recBadge() const { return m_rec; }

    // The second line for a live station: its stream title, else its country.
    static QString liveSubtitle(const PlayerState &state);
    // The art shown for an episode or a recording (hidden for a station).
    PodcastArt *itemArt() const { return m_itemArt; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply(const PlayerState &state);
    void openNowPlaying();
    // Snack bars stay clear of whichever player bar the window shows.
    void updateSnackInset();

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    QAbstractButton *m_open;
    StationFavicon *m_art;
    PodcastArt *m_itemArt;
    ElidedLabel *m_title;
    ElidedLabel *m_subtitle;
    PlayPauseButton *m_playPause;
    NeuIconButton *m_stop;
    IconView *m_volumeIcon;
    VolumeSlider *m_volume;
    QWidget *m_rec;
};

} // namespace mirelune
