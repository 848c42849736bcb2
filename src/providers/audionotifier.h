#pragma once

#include "core/stateowner.h"
#include "models/playerstate.h"
#include "playback/livecontext.h"
#include "playback/playbackspeed.h"
#include "playback/skiplists.h"

#include <QList>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace mirelune {

class Clock;
class EpisodePositions;
class LiveRecovery;
class LiveSourceResolver;
class LiveTransport;
class PlaybackOutput;
class PlaybackReads;
class Ref;
enum class OutputState;
struct PlaybackSource;

// The one playback controller: owns the PlayerState record and the output that plays it, and drives the units
// that keep an item going (live sources and their server sessions, live recovery, skip lists, episode positions,
// the saved speed). It reaches the rest of the program only through PlaybackReads.
class AudioNotifier final : public StateOwner<PlayerState>, private LiveContext {
public:
    static constexpr std::chrono::milliseconds kOpenLimit{15'000};
    static constexpr std::chrono::seconds kLiveResumeLimit{30};
    static constexpr std::chrono::seconds kRecoveryResetAfter{20};
    // How far live radio may fall behind the station before it starts again at live.
    static constexpr std::chrono::seconds kLiveBacklogLimit{60};
    static constexpr std::chrono::seconds kEpisodeSaveEvery{15};
    static constexpr double kMinSpeed = 0.25;
    static constexpr double kMaxSpeed = 3.0;

    explicit AudioNotifier(Ref &ref);
    ~AudioNotifier() override;

    QCoro::Task<> play(RadioStation station, std::optional<QList<RadioStation>> context = std::nullopt);
    // On-demand items: resume from the stored position, and skip within `context`.
    QCoro::Task<> playEpisode(PodcastEpisode episode, Podcast podcast,
                              std::optional<QList<PodcastEpisode>> context = std::nullopt);
    QCoro::Task<> playRecording(Recording recording, QString url,
                                std::optional<QList<Recording>> context = std::nullopt);
    // Clamped to 0.25–3.0 and remembered between runs.
    QCoro::Task<> setSpeed(double speed);
    QCoro::Task<> stop();
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    // What a play/pause button does: pause while playing, otherwise resume.
    QCoro::Task<> pauseOrResume();
    QCoro::Task<> setVolume(double volume);
    QCoro::Task<> seek(std::chrono::milliseconds position);
    // Moves within the live window by `seconds` (negative: back), kept between its start and live.
    QCoro::Task<> dvrNudge(int seconds);
    QCoro::Task<> skipToNext();
    QCoro::Task<> skipToPrevious();
    bool canSkip() const { return m_skips.canSkip(); }
    // The stations skipping moves through (empty without a list).
    QList<RadioStation> stationSkipList() const { return m_skips.stations(); }
    // The speed on-demand items start at: the last one chosen, kept between runs.
    double savedSpeed() const { return m_speed.value(); }
    // Audio plays on a speaker on the network rather than on this device.
    bool outputIsSpeaker() const;

    // Where a recording plays from on this device: its downloaded file, else the service's address for it (signed
    // in only); none otherwise.
    std::optional<QString> _recordingAudioUrl(const Recording &recording) const;

    void clearErrorNotice();
    void clearTakeoverNotice();

    // The user-facing text for a failed start of a station called `name`.
    static QString _playbackErrorMessage(const std::exception_ptr &error, const QString &name);

    // The server sessions of the live station (HLS mirror, relay); exposed for tests.
    const LiveTransport &liveTransport() const;

protected:
    void onDispose() override;

private:
    // LiveContext
    const PlayerState &playerState() const override { return state(); }
    void setStreamTitle(const QString &title) override;
    void recoverLive(const QString &reason) override;
    QCoro::Task<> reopenLive(QString url) override;

    QCoro::Task<> _play(RadioStation station, std::optional<QList<RadioStation>> context, bool recovering);
    // A start whose generation is no longer the newest, or whose controller is gone, ends silently.
    bool _superseded(quint64 generation, const LifeToken &life) const;
    // Sets the output's volume and `speed` for a start and opens `source` on it.
    QCoro::Task<> _open(PlaybackSource source, double speed);
    // Tells the output to play what the current start opened.
    void _startPlaying();
    // A start that leaves an earlier item behind drops what kept that item going.
    void _leaveCurrentItem();
    void _stationStartFailed(const RadioStation &station, const std::exception_ptr &error, bool recovering);
    void _onDemandStartFailed(const QString &item, const std::exception_ptr &error);
    QCoro::Task<> _replayOnDemand();
    QCoro::Task<> _skip(int step);
    void _followOutput();
    void _onOutputState(OutputState reported);
    void _recoverLiveRadio();
    void _catchUpWithLive();
    void setStatus(PlayStatus status);

    std::unique_ptr<PlaybackReads> m_reads;
    std::shared_ptr<Clock> m_clock;
    SkipLists m_skips;
    PlaybackSpeed m_speed;
    std::unique_ptr<LiveRecovery> m_recovery;
    std::unique_ptr<PlaybackOutput> m_output;
    std::unique_ptr<LiveSourceResolver> m_live;
    std::unique_ptr<EpisodePositions> m_positions;

    quint64 m_generation = 0;
    // The current start got as far as telling the output to play.
    bool m_started = false;
};

} // namespace mirelune
