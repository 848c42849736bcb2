#pragma once

#include <QWidget>

#include <QCoroTask>

class QLabel;

namespace mirelune {

class DvrTimeline;
class ElidedLabel;
class LinkButton;
class NeuIconButton;
class PlayPauseButton;
class RecordButton;
class RegistryWatcher;
class ServiceRegistry;
class SkipButton;
class StationFavicon;
class StationTagChips;
class TransportControls;
class VolumeDeviceBar;
struct PlayerState;
struct RadioStation;

// The live radio screen: the station, its song title, place, stream details and tags, the live rewind timeline,
// the station and rewind controls and the volume. It closes itself once nothing plays.
class NowPlayingScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NowPlayingScreen)
public:
    static constexpr int kArtSize = 160;
    static constexpr int kLiveNudge = 30;

    explicit NowPlayingScreen(ServiceRegistry &registry, QWidget *parent = nullptr);

    // Codec and bitrate as "MP3 · 128 kbps", each only when known; empty when neither is.
    static QString technicalLine(const RadioStation &station);

    QWidget *content() const { return m_content; }
    ElidedLabel *nameLabel() const { return m_name; }
    ElidedLabel *streamTitleLabel() const { return m_streamTitle; }
    LinkButton *placeLink() const { return m_place; }
    QWidget *technicalLabel() const { return m_technical; }
    StationTagChips *tagChips() const { return m_tags; }
    DvrTimeline *timeline() const { return m_timeline; }
    QLabel *liveDistanceLabel() const { return m_liveDistance; }
    // Where the playing point is: "Live" near the live edge, else how far behind it.
    static QString liveDistance(int behindSeconds);
    TransportControls *transport() const { return m_transport; }
    NeuIconButton *previousButton() const;
    NeuIconButton *nextButton() const;
    SkipButton *backButton() const;
    SkipButton *forwardButton() const;
    PlayPauseButton *playPauseButton() const;
    VolumeDeviceBar *volumeBar() const;
    NeuIconButton *starButton() const { return m_star; }
    RecordButton *recordButton() const { return m_record; }

private:
    void apply(const PlayerState &state);
    void closeWhenCurrent();
    void openStation();
    void updateStar();
    QCoro::Task<> toggleStar();

    ServiceRegistry &m_registry;
    RegistryWatcher *m_watcher;
    QWidget *m_content;
    StationFavicon *m_art;
    ElidedLabel *m_name;
    ElidedLabel *m_streamTitle;
    LinkButton *m_place;
    QWidget *m_technical;
    StationTagChips *m_tags;
    DvrTimeline *m_timeline;
    QLabel *m_liveDistance;
    TransportControls *m_transport;
    NeuIconButton *m_star;
    RecordButton *m_record;
    bool m_signedIn = false;
    QString m_tagsOf;
};

} // namespace mirelune
