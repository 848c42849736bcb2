#include "providers/audionotifier.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "core/crashreporter.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "net/httpclientplain.h"
#include "platform/audioengine.h"
#include "playback/episodepositions.h"
#include "playback/liverecovery.h"
#include "playback/livesourceresolver.h"
#include "playback/localoutput.h"
#include "playback/playbackmessages.h"
#include "playback/statuschange.h"
#include "providers/playbackreads.h"

#include <QUrl>

#include <algorithm>

namespace mirelune {

static_assert(AudioNotifier::kOpenLimit == LocalOutput::kOpenLimit);
static_assert(AudioNotifier::kRecoveryResetAfter == LiveRecovery::kResetAfter);
static_assert(AudioNotifier::kLiveResumeLimit == LiveRecovery::kResumeLimit);
static_assert(AudioNotifier::kLiveBacklogLimit == LiveRecovery::kBacklogLimit);
static_assert(AudioNotifier::kEpisodeSaveEvery == EpisodePositions::kSaveEvery);
static_assert(AudioNotifier::kMinSpeed == PlaybackSpeed::kMin && AudioNotifier::kMaxSpeed == PlaybackSpeed::kMax);

namespace {

// A start builds a fresh record: of the previous item only the volume carries over.
PlayerState freshRecord(double volume, PlayStatus status = PlayStatus::stopped)
{
    PlayerState state;
    state.volume = volume;
    state.status = status;
    return state;
}

} // namespace

AudioNotifier::AudioNotifier(Ref &ref)
    : StateOwner<PlayerState>(PlayerState{}), m_reads(std::make_unique<PlaybackReads>(ref.registry())),
      m_clock(m_reads->clock()), m_speed([reads = m_reads.get()]() { return reads->preferences(); }),
      m_recovery(std::make_unique<LiveRecovery>(m_clock))
{
    m_output = std::make_unique<LocalOutput>(m_reads->makeEngine(), m_clock);
    LiveContext &player = *this;
    m_live = std::make_unique<LiveSourceResolver>(m_clock, std::make_shared<PlainHttpClient>(m_clock), player, *m_reads,
                                                  m_skips);
    PlaybackReads *reads = m_reads.get();
    m_positions = std::make_unique<EpisodePositions>(m_clock, *this, [reads]() { return reads->positionsAccount(); });
    _followOutput();
}

AudioNotifier::~AudioNotifier()
{
    dispose();
}

void AudioNotifier::onDispose()
{
    m_positions->stopSaving();
    m_live->forget();
    m_recovery->reset();
    m_output->disconnect();
    m_output->dispose();
}

bool AudioNotifier::_superseded(quint64 generation, const LifeToken &life) const
{
    return !life || generation != m_generation;
}

QCoro::Task<> AudioNotifier::_open(PlaybackSource source, double speed)
{
    m_output->setVolume(state().volume);
    m_output->setSpeed(speed);
    return m_output->start(std::move(source));
}

void AudioNotifier::_startPlaying()
{
    m_started = true;
    m_output->play();
}

void AudioNotifier::setStatus(PlayStatus status)
{
    if (state().status != status)
        setState(state().copyWith({.status = status}));
}

QCoro::Task<> AudioNotifier::play(RadioStation station, std::optional<QList<RadioStation>> context)
{
    return _play(std::move(station), std::move(context), false);
}

QCoro::Task<> AudioNotifier::_play(RadioStation station, std::optional<QList<RadioStation>> context, bool recovering)
{
    const quint64 generation = ++m_generation;
    const LifeToken life = lifeToken();
    m_started = false;
    m_skips.setStations(context, station);
    m_positions->stopSaving();
    PlayerState fresh = freshRecord(state().volume, PlayStatus::loading);
    fresh.station = station;
    setState(std::move(fresh));

    try {
        m_recovery->cancelRetry();
        QCoro::Task<std::optional<QString>> resolving = m_live->resolve(station);
        const std::optional<QString> url = co_await std::move(resolving);
        if (!url || _superseded(generation, life))
            co_return;
        const bool liveSeekable = url->toLower().contains(QLatin1String(".m3u8")) && m_output->isLocal();
        if (liveSeekable != state().liveSeekable)
            setState(state().copyWith({.liveSeekable = liveSeekable}));
        QCoro::Task<> opening = _open({QUrl(*url), true}, 1.0);
        co_await std::move(opening);
        if (_superseded(generation, life))
            co_return;
        _startPlaying();
        // On this device the titles come with the audio; a speaker needs them read for it.
        m_live->started(station, m_output->isLocal());
        m_reads->registerClick(station.stationuuid);
        // The now-playing report and the takeover check hang off this point as their services arrive.
    } catch (...) {
        if (!_superseded(generation, life))
            _stationStartFailed(station, std::current_exception(), recovering);
    }
}

void AudioNotifier::_stationStartFailed(const RadioStation &station, const std::exception_ptr &error, bool recovering)
{
    m_live->startFailed();
    const ErrorInfo info = describeException(error);
    const QString line = QStringLiteral("Playback failed for ") + station.name + QStringLiteral(": ") + info.message;
    qCWarning(lcPlayback).noquote() << line;
    // Whatever was still opening must not start later.
    m_output->stop();
    if (recovering) {
        // A retry that cannot reach the stream yet is one more failed attempt of the recovery, not the end of it:
        // the next delay follows, and the last one ends with the recovery notice.
        _recoverLiveRadio();
        return;
    }
    CrashReporter::reportHandledError(line, info.stackTrace);
    setState(
        state().copyWith({.status = PlayStatus::stopped, .errorNotice = playbackErrorMessage(error, station.name)}));
}

QString AudioNotifier::_playbackErrorMessage(const std::exception_ptr &error, const QString &name)
{
    return playbackErrorMessage(error, name);
}

QCoro::Task<> AudioNotifier::playEpisode(PodcastEpisode episode, Podcast podcast,
                                         std::optional<QList<PodcastEpisode>> context)
{
    const quint64 generation = ++m_generation;
    const LifeToken life = lifeToken();
    m_skips.setEpisodes(context, episode, podcast);
    _leaveCurrentItem();
    PlayerState fresh = freshRecord(state().volume, PlayStatus::loading);
    fresh.episode = episode;
    fresh.podcast = podcast;
    fresh.speed = m_speed.value();
    setState(std::move(fresh));

    try {
        // A speaker plays the episode's own address (never the local file) once casting arrives.
        const std::optional<QString> file = m_reads->episodeFile(episode.episodeId);
        // The source opens while the stored position is on its way: a start costs the longer of the two, not
        // both. Opening also silences what played before.
        QCoro::Task<> opening = _open({file ? QUrl::fromLocalFile(*file) : QUrl(episode.audioUrl)}, m_speed.value());
        QCoro::Task<qint64> resuming = m_positions->resumePosition(episode.episodeId);
        const qint64 resumeAt = co_await std::move(resuming);
        if (_superseded(generation, life))
            co_return;
        co_await std::move(opening);
        if (_superseded(generation, life))
            co_return;
        if (resumeAt > 0) {
            const std::chrono::milliseconds position = std::chrono::seconds(resumeAt);
            m_output->seek(position);
            // Known before the output reports it: a save that comes first keeps the stored place.
            setState(state().copyWith({.position = position}));
        }
        _startPlaying();
        m_positions->startSaving();
        // The now-playing report and the takeover check hang off this point as their services arrive.
    } catch (...) {
        if (!_superseded(generation, life))
            _onDemandStartFailed(QStringLiteral("episode ") + episode.title, std::current_exception());
    }
}

QCoro::Task<> AudioNotifier::playRecording(Recording recording, QString url, std::optional<QList<Recording>> context)
{
    const quint64 generation = ++m_generation;
    const LifeToken life = lifeToken();
    m_skips.setRecordings(context, recording);
    _leaveCurrentItem();
    PlayerState fresh = freshRecord(state().volume, PlayStatus::loading);
    fresh.recording = recording;
    fresh.recordingUrl = url;
    fresh.speed = m_speed.value();
    setState(std::move(fresh));

    // Recordings keep no listening position and are not reported as playing.
    try {
        QCoro::Task<> opening = _open({QUrl::fromUserInput(url)}, m_speed.value());
        co_await std::move(opening);
        if (!_superseded(generation, life))
            _startPlaying();
    } catch (...) {
        if (!_superseded(generation, life))
            _onDemandStartFailed(QStringLiteral("recording ") + recording.id, std::current_exception());
    }
}

void AudioNotifier::_onDemandStartFailed(const QString &item, const std::exception_ptr &error)
{
    const QString reason = describeException(error).message;
    qCWarning(lcPlayback).noquote() << QStringLiteral("Playback failed for ") + item + QStringLiteral(": ") + reason;
    // No notice: the item simply is not playing.
    m_positions->stopSaving();
    m_output->stop();
    setState(freshRecord(state().volume));
}

std::optional<QString> AudioNotifier::_recordingAudioUrl(const Recording &recording) const
{
    return m_reads->recordingAudioUrl(recording.id);
}

void AudioNotifier::_leaveCurrentItem()
{
    m_started = false;
    m_positions->stopSaving();
    m_live->forget();
    m_recovery->reset();
}

QCoro::Task<> AudioNotifier::setSpeed(double speed)
{
    const double kept = m_speed.set(speed);
    m_output->setSpeed(kept);
    setState(state().copyWith({.speed = kept}));
    co_return;
}

QCoro::Task<> AudioNotifier::stop()
{
    ++m_generation;
    // The output stops at once, not after a round trip to the service; the episode's last position is saved
    // afterwards from the record it had.
    PlayerState last = state();
    _leaveCurrentItem();
    m_output->stop();
    setState(freshRecord(state().volume));
    if (last.episode) {
        QCoro::Task<> saving = m_positions->save(std::move(last), false);
        co_await std::move(saving);
    }
}

QCoro::Task<> AudioNotifier::pause()
{
    m_output->pause();
    m_recovery->paused(state().isLiveRadio());
    if (state().episode)
        m_positions->save(state(), false);
    co_return;
}

QCoro::Task<> AudioNotifier::resume()
{
    const OutputState output = m_output->state();
    if (m_recovery->resumesAtLive(state())) {
        // Too far behind after a long pause: start again at live.
        QCoro::Task<> restart = play(*state().station, m_skips.stationsOrNone());
        co_await std::move(restart);
    } else if (state().isOnDemand() && (output == OutputState::completed || output == OutputState::ended)) {
        // The output let go of an item that played to its end: play it again.
        QCoro::Task<> again = _replayOnDemand();
        co_await std::move(again);
    } else {
        m_output->play();
    }
}

QCoro::Task<> AudioNotifier::_replayOnDemand()
{
    const PlayerState current = state();
    if (current.episode && current.podcast) {
        QCoro::Task<> playing = playEpisode(*current.episode, *current.podcast, m_skips.episodesOrNone());
        co_await std::move(playing);
    } else if (current.recording && current.recordingUrl) {
        QCoro::Task<> playing = playRecording(*current.recording, *current.recordingUrl, m_skips.recordingsOrNone());
        co_await std::move(playing);
    }
}

QCoro::Task<> AudioNotifier::pauseOrResume()
{
    QCoro::Task<> changing = state().status == PlayStatus::playing ? pause() : resume();
    co_await std::move(changing);
}

QCoro::Task<> AudioNotifier::setVolume(double volume)
{
    const double clamped = std::clamp(volume, 0.0, 1.0);
    m_output->setVolume(clamped);
    setState(state().copyWith({.volume = clamped}));
    co_return;
}

QCoro::Task<> AudioNotifier::seek(std::chrono::milliseconds position)
{
    if (state().isOnDemand() || state().liveDvrAvailable())
        m_output->seek(std::max(position, std::chrono::milliseconds(0)));
    co_return;
}

QCoro::Task<> AudioNotifier::dvrNudge(int seconds)
{
    if (!state().liveDvrAvailable())
        co_return;
    const qint64 position = state().position.value_or(std::chrono::milliseconds(0)).count();
    const qint64 target = std::clamp<qint64>(position + qint64(seconds) * 1000, 0, state().duration->count());
    QCoro::Task<> seeking = seek(std::chrono::milliseconds(target));
    co_await std::move(seeking);
}

bool AudioNotifier::outputIsSpeaker() const
{
    return !m_output->isLocal();
}

const LiveTransport &AudioNotifier::liveTransport() const
{
    return m_live->transport();
}

QCoro::Task<> AudioNotifier::skipToNext()
{
    return _skip(+1);
}

QCoro::Task<> AudioNotifier::skipToPrevious()
{
    return _skip(-1);
}

QCoro::Task<> AudioNotifier::_skip(int step)
{
    const SkipTarget target = m_skips.target(step);
    if (const auto *station = std::get_if<StationSkip>(&target)) {
        QCoro::Task<> playing = play(station->station, station->list);
        co_await std::move(playing);
    } else if (const auto *episode = std::get_if<EpisodeSkip>(&target)) {
        QCoro::Task<> playing = playEpisode(episode->episode, episode->podcast, episode->list);
        co_await std::move(playing);
    } else if (const auto *recording = std::get_if<RecordingSkip>(&target)) {
        // Without an address to play it from, nothing happens.
        if (const std::optional<QString> url = _recordingAudioUrl(recording->recording)) {
            QCoro::Task<> playing = playRecording(recording->recording, *url, recording->list);
            co_await std::move(playing);
        }
    }
}

void AudioNotifier::clearErrorNotice()
{
    if (state().errorNotice)
        setState(state().copyWith({.clearErrorNotice = true}));
}

void AudioNotifier::clearTakeoverNotice()
{
    if (state().takeoverNotice)
        setState(state().copyWith({.clearTakeoverNotice = true}));
}

void AudioNotifier::_followOutput()
{
    PlaybackOutput *output = m_output.get();
    QObject::connect(output, &PlaybackOutput::stateChanged, output, [this](OutputState s) { _onOutputState(s); });
    QObject::connect(output, &PlaybackOutput::positionChanged, output, [this](std::chrono::milliseconds position) {
        if (!mounted() || !(state().isLiveRadio() || state().isOnDemand()))
            return;
        setState(state().copyWith({.position = position}));
        _catchUpWithLive();
    });
    QObject::connect(output, &PlaybackOutput::durationChanged, output,
                     [this](std::optional<std::chrono::milliseconds> duration) {
                         if (mounted() && duration && (state().isLiveRadio() || state().isOnDemand()))
                             setState(state().copyWith({.duration = duration}));
                     });
    QObject::connect(output, &PlaybackOutput::titleChanged, output, [this](const QString &title) {
        if (mounted() && title != state().streamTitle)
            setState(state().copyWith({.streamTitle = title}));
    });
}

void AudioNotifier::_onOutputState(OutputState reported)
{
    if (!mounted())
        return;
    const StatusChange change = statusChangeFor(reported, state(), m_started);
    if (change.itemEnded && state().episode) {
        if (change.completed)
            m_positions->save(state(), true);
        m_positions->stopSaving();
        // The end-of-episode sleep joins here with the sleep timer.
    }
    if (change.status)
        setStatus(*change.status);
    if (change.status == PlayStatus::playing)
        m_recovery->streamPlays();
    if (change.recover)
        _recoverLiveRadio();
}

void AudioNotifier::_recoverLiveRadio()
{
    const LiveRecovery::Decision next = m_recovery->streamBroke(state());
    if (next.action == LiveRecovery::Decision::Action::stop) {
        setStatus(PlayStatus::stopped);
    } else if (next.action == LiveRecovery::Decision::Action::giveUp) {
        const QString notice = liveRecoveryExhaustedMessage(state().station->name);
        setState(state().copyWith({.status = PlayStatus::stopped, .errorNotice = notice}));
    } else {
        setStatus(PlayStatus::loading);
        m_recovery->retryAfter(next.delay, [this, life = lifeToken(), uuid = state().station->stationuuid]() {
            // Only the station that broke, and only while nobody paused or stopped it meanwhile.
            const PlayerState &s = state();
            if (life && s.station && s.station->stationuuid == uuid && s.status != PlayStatus::paused &&
                s.status != PlayStatus::stopped)
                _play(*s.station, m_skips.stationsOrNone(), true);
        });
    }
}

void AudioNotifier::_catchUpWithLive()
{
    // The engine reconnects a dropped stream by itself, and the station's start-up burst on each new connection
    // repeats audio that was already buffered: playback slips further behind live with every drop.
    if (LiveRecovery::fallenBehind(state(), m_output->bufferedAhead()))
        _play(*state().station, m_skips.stationsOrNone(), true);
}

void AudioNotifier::setStreamTitle(const QString &title)
{
    setState(state().copyWith({.streamTitle = title}));
}

void AudioNotifier::recoverLive(const QString &reason)
{
    const QString name = state().station ? state().station->name : QString();
    qCWarning(lcPlayback).noquote() << reason + QStringLiteral("; recovering ") + name;
    _recoverLiveRadio();
}

QCoro::Task<> AudioNotifier::reopenLive(QString url)
{
    if (!state().station)
        co_return;
    const LifeToken life = lifeToken();
    QCoro::Task<> opening = m_output->start({QUrl(url)});
    co_await std::move(opening);
    if (life)
        m_output->play();
}

} // namespace mirelune
