/*
 * Fills the on-demand layout from the player's state and leaves the page when that state has no
 * episode. The constructor hands the artwork and the transcript button to the layout and then
 * watches the player, whose changes go through apply(). No copy of the episode is kept here, so
 * the later steps read the player again.
 */
#include "screens/episodenowplayingscreen.h"

#include "components/navigator.h"
#include "components/neuiconbutton.h"
#include "components/pagescaffold.h"
#include "components/playback/ondemandnowplaying.h"
#include "components/podcastart.h"
#include "core/serviceregistry.h"
#include "providers/audioproviders.h"
#include "screens/transcriptscreen.h"

#include <QVBoxLayout>

namespace mirelune {

EpisodeNowPlayingScreen::EpisodeNowPlayingScreen(ServiceRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_watcher(new RegistryWatcher(registry, this)),
      m_art(new PodcastArt(registry, QString(), kArtSize)),
      m_transcript(new NeuIconButton(QStringLiteral("subtitles"), QStringLiteral("Transcript")))
{
    setObjectName(QStringLiteral("EpisodeNowPlayingScreen"));
    m_art->setObjectName(QStringLiteral("episodeArt"));
    OnDemandNowPlaying::Inputs inputs;
    inputs.artwork = m_art;
    inputs.titleLines = kTitleLines;
    inputs.previousToolTip = QStringLiteral("Previous episode");
    inputs.nextToolTip = QStringLiteral("Next episode");
    m_transcript->setObjectName(QStringLiteral("transcriptButton"));
    connect(m_transcript, &NeuIconButton::clicked, this, &EpisodeNowPlayingScreen::openTranscript);
    inputs.extraAction = m_transcript;
    m_view = new OnDemandNowPlaying(registry, inputs, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Watched last, because apply() needs m_view.
    m_watcher->watch(audioPlayerProvider, [this](const PlayerState &state) { apply(state); });
}

void EpisodeNowPlayingScreen::apply(const PlayerState &state)
{
    // Hidden without an episode, since the return below leaves the previous title and artwork in
    // the widgets.
    m_view->content()->setVisible(state.episode.has_value());
    if (!state.episode) {
        closeWhenCurrent();
        return;
    }
    const PodcastEpisode &episode = *state.episode;
    const QString showImage = state.podcast ? state.podcast->imageUrl : QString();
    // The episode's own image comes first, then that of the show; if both are missing the address
    // is empty.
    m_art->setUrl(episode.imageUrl.isEmpty() ? showImage : episode.imageUrl);
    m_view->setTitle(episode.title);
    m_view->setSubtitle(state.podcast ? std::optional<QString>(state.podcast->title) : std::nullopt);
    m_transcript->setVisible(!episode.transcripts.isEmpty());
}

void EpisodeNowPlayingScreen::openTranscript()
{
    const PlayerState state = m_registry.read(audioPlayerProvider);
    Navigator *navigator = Navigator::of(this);
    // The player may have dropped its episode since the button was shown, so this is checked at
    // the click.
    if (state.episode && navigator)
        navigator->push(new TranscriptScreen(m_registry, *state.episode));
}

void EpisodeNowPlayingScreen::closeWhenCurrent()
{
    // The condition asks the player anew instead of relying on the state that led here, so it
    // turns false if an episode has been loaded in the meantime.
    closeWhenTop(this, [this]() { return !m_registry.read(audioPlayerProvider).episode; });
}

} // namespace mirelune
