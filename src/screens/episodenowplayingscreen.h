#pragma once

#include <QWidget>

namespace mirelune {

class NeuIconButton;
class PodcastArt;
class OnDemandNowPlaying;
class RegistryWatcher;
class ServiceRegistry;
struct PlayerState;

// The now-playing page of a podcast episode: its artwork, title and show on the on-demand layout. It reads the
// episode from the player and closes itself once no episode is loaded.
class EpisodeNowPlayingScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EpisodeNowPlayingScreen)
public:
    static constexpr int kArtSize = 200;
    static constexpr int kTitleLines = 3;

    explicit EpisodeNowPlayingScreen(ServiceRegistry &registry, QWidget *parent = nullptr);

    OnDemandNowPlaying *layoutView() const { return m_view; }
    PodcastArt *art() const { return m_art; }
    // In the app bar while the episode has transcripts.
    NeuIconButton *transcriptButton() const { return m_transcript; }

private:
    void apply(const PlayerState &state);
    void closeWhenCurrent();
    void openTranscript();

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    PodcastArt *m_art;
    NeuIconButton *m_transcript;
    OnDemandNowPlaying *m_view;
};

} // namespace mirelune
