#pragma once

#include "core/clock.h"
#include "core/stateowner.h"
#include "models/playerstate.h"

#include <QList>
#include <QPointer>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace mirelune {

class AudioEngine;
struct EnginePlayerState;
class IcyMetadataReader;
class LiveTransport;
enum class LiveTransportKind;
class Ref;
class ServiceRegistry;

// The one playback controller: owns the engine that plays on this device, the PlayerState record and every
// timer that keeps a stream going.
class AudioNotifier final : public StateOwner<PlayerState> {
public:
    static constexpr std::chrono::milliseconds kOpenLimit{15'000};
    static constexpr std::chrono::seconds kLiveResumeLimit{30};
    static constexpr std::chrono::seconds kRecoveryResetAfter{20};
    // How far live radio may fall behind the station before it starts again at live: well past what a pause that
    // resumes in place (under kLiveResumeLimit) leaves buffered, plus a station's start-up burst.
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
    bool canSkip() const;
    // The stations skipping moves through (empty without a list).
    QList<RadioStation> stationSkipList() const { return m_stationList; }
    // The speed on-demand items start at: the last one chosen, kept between runs.
    double savedSpeed() const { return m_savedSpeed; }
    // Speaker output arrives with casting; until then everything plays on this device.
    bool outputIsSpeaker() const { return false; }

    // Where a recording plays from on this device: its downloaded file, else the service's address for it (signed
    // in only); none otherwise.
    std::optional<QString> _recordingAudioUrl(const Recording &recording) const;

    void clearErrorNotice();
    void clearTakeoverNotice();

    // The user-facing text for a failed start of a station called `name`.
    static QString _playbackErrorMessage(const std::exception_ptr &error, const QString &name);

    // The server sessions of the live station (HLS mirror, relay); exposed for tests.
    const LiveTransport &liveTransport() const { return *m_live; }

protected:
    void onDispose() override;

private:
    QCoro::Task<> _play(RadioStation station, std::optional<QList<RadioStation>> context, bool recovering);
    bool _superseded(quint64 generation, const LifeToken &life) const;
    void _setStationContext(const std::optional<QList<RadioStation>> &context, const RadioStation &station);
    void _setEpisodeContext(const std::optional<QList<PodcastEpisode>> &context, const PodcastEpisode &episode,
                            const Podcast &podcast);
    void _setRecordingContext(const std::optional<QList<Recording>> &context, const Recording &recording);
    void _clearSkipLists();
    // Whole seconds to start an episode at: the stored position, or 0 when it is finished, under a second, or
    // cannot be had.
    QCoro::Task<qint64> _resumePosition(QString episodeId);
    QCoro::Task<> _saveEpisodePosition(bool completed = false);
    // Saves the position of the episode in `now` (nothing without one, or without an account); never fails.
    QCoro::Task<> _savePositionOf(PlayerState now, bool completed);
    void _startEpisodeSave();
    void _stopEpisodeSave();
    // A start that leaves an earlier item behind drops what kept that item going.
    void _leaveCurrentItem();
    QCoro::Task<> _replayOnDemand();
    QCoro::Task<> _skip(int step);
    void _listenDirectPlayer();
    void onEnginePlayerState(const EnginePlayerState &engineState);
    void _listenIcyMetadata();
    void _recoverLiveRadio();
    void _armLiveRecoverReset();
    void _catchUpWithLive();
    void registerClick(const RadioStation &station);
    void _startIcyReader(const QString &url);
    void _stopIcyReader();
    void setStatus(PlayStatus status);
    std::optional<QList<RadioStation>> stationContextOrNone() const;
    LiveTransportKind _liveTransport(const QString &url) const;
    QString _hlsFallbackUrl(const RadioStation &station, const std::optional<QString> &token);
    QCoro::Task<std::optional<QString>> _ensureFreshStreamToken();
    QCoro::Task<> _reopenLive(QString url);
    void _prefetchSkipNeighbours();
    void forgetLiveSessions();

    QPointer<ServiceRegistry> m_registry;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<AudioEngine> m_engine;
    quint64 m_generation = 0;
    // The current start got as far as telling the engine to play.
    bool m_engineStarted = false;

    QList<RadioStation> m_stationList;
    int m_stationIndex = -1;
    QList<PodcastEpisode> m_episodeList;
    int m_episodeIndex = -1;
    std::optional<Podcast> m_episodePodcast;
    QList<Recording> m_recordingList;
    int m_recordingIndex = -1;

    double m_savedSpeed = 1.0;
    TimerHandle m_episodeSaveTimer;

    std::optional<QDateTime> m_localPauseAt;
    int m_recoveryAttempts = 0;
    TimerHandle m_recoveryTimer;
    TimerHandle m_recoveryResetTimer;
    std::optional<QString> m_staleEngineTitle;

    std::unique_ptr<IcyMetadataReader> m_icyReader;
    std::unique_ptr<LiveTransport> m_live;
};

} // namespace mirelune
