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
    bool outputIsSpeaker() const;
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

    std::optional<QDateTime> m_localPauseAt;
    int m_recoveryAttempts = 0;
    TimerHandle m_recoveryTimer;
    TimerHandle m_recoveryResetTimer;
    std::optional<QString> m_staleEngineTitle;

    std::unique_ptr<IcyMetadataReader> m_icyReader;
    std::unique_ptr<LiveTransport> m_live;
};

} // namespace mirelune
