#include "providers/audionotifier.h"

#include "core/apperror.h"
#include "core/clockprovider.h"
#include "core/crashreporter.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "core/singleflight.h"
#include "net/httpclientplain.h"
#include "platform/audioengine.h"
#include "platform/preferencesstoreprovider.h"
#include "providers/audioproviders.h"
#include "providers/podcastproviders.h"
#include "providers/proxyproviders.h"
#include "providers/radioproviders.h"
#include "providers/recordingsproviders.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/icymetadatareader.h"
#include "services/livetransport.h"
#include "services/podcastapi.h"
#include "services/proxyapi.h"
#include "services/radioapi.h"
#include "services/recordingsapi.h"

#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>

namespace mirelune {

namespace {

constexpr std::array<int, 6> kRecoveryDelaysSec = {2, 3, 5, 8, 13, 21};
const QString kSpeedKey = QStringLiteral("playbackSpeed");

QCoro::Task<> settleInto(QCoro::Task<> task, std::shared_ptr<SharedOutcome<void>> outcome)
{
    try {
        co_await std::move(task);
        if (!outcome->done())
            outcome->setDone();
    } catch (...) {
        if (!outcome->done())
            outcome->setError(std::current_exception());
    }
}

// Completes with the task, or fails with a TimeoutError once `limit` has passed on the clock.
QCoro::Task<> withTimeLimit(QCoro::Task<> task, std::shared_ptr<Clock> clock, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<SharedOutcome<void>>();
    TimerHandle timer = clock->singleShot(limit, [outcome, limit]() {
        if (!outcome->done())
            outcome->setError(std::make_exception_ptr(
                TimeoutError(QStringLiteral("no answer within %1 seconds").arg(limit.count() / 1000))));
    });
    settleInto(std::move(task), outcome);
    // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
    QCoro::Task<> settled = outcome->wait(outcome);
    co_await std::move(settled);
}

PlayerState freshRecord(double volume)
{
    PlayerState state;
    state.volume = volume;
    return state;
}

// Moves `index` by `step` round a list of `length` entries.
int wrapIndex(int index, int step, int length)
{
    return ((index + step) % length + length) % length;
}

} // namespace

AudioNotifier::AudioNotifier(Ref &ref) : StateOwner<PlayerState>(PlayerState{})
{
    m_registry = &ref.registry();
    m_clock = ref.read(clockProvider);
    m_engine = ref.read(audioEngineFactoryProvider)();

    const QPointer<ServiceRegistry> registry = m_registry;
    const LifeToken life = lifeToken();
    LiveTransportHooks hooks;
    hooks.proxyApi = [registry]() { return registry->read(proxyApiProvider); };
    hooks.accessToken = [registry]() -> std::optional<QString> {
        return registry ? registry->read(storeProvider).accessToken : std::nullopt;
    };
    hooks.freshToken = [this]() { return _ensureFreshStreamToken(); };
    hooks.isPlaying = [this]() { return state().status == PlayStatus::playing; };
    hooks.streamTitle = [this]() { return state().streamTitle; };
    hooks.setStreamTitle = [this](const QString &title) { setState(state().copyWith({.streamTitle = title})); };
    hooks.recover = [this](const QString &reason) {
        const QString name = state().station ? state().station->name : QString();
        qCWarning(lcPlayback).noquote() << reason + QStringLiteral("; recovering ") + name;
        _recoverLiveRadio();
    };
    hooks.reopen = [this](QString url) { return _reopenLive(std::move(url)); };
    hooks.neighbourUrls = [this]() { return LiveTransport::neighbourUrls(m_stationList, m_stationIndex); };
    m_live = std::make_unique<LiveTransport>(m_clock, std::make_shared<PlainHttpClient>(m_clock), std::move(hooks));

    try {
        const std::shared_ptr<PreferencesStore> prefs = ref.read(preferencesStoreProvider);
        if (const std::optional<QVariant> saved = prefs->value(kSpeedKey)) {
            bool ok = false;
            const double speed = saved->toDouble(&ok);
            if (ok && std::isfinite(speed))
                m_savedSpeed = std::clamp(speed, kMinSpeed, kMaxSpeed);
        }
    } catch (const AppError &e) {
        qCWarning(lcPlayback).noquote() << QStringLiteral("Could not read the playback speed: ") + e.message();
    }

    _listenDirectPlayer();
    _listenIcyMetadata();
}

AudioNotifier::~AudioNotifier()
{
    dispose();
}

void AudioNotifier::onDispose()
{
    _stopIcyReader();
    m_episodeSaveTimer.cancel();
    m_live.reset();
    m_recoveryTimer.cancel();
    m_recoveryResetTimer.cancel();
    if (m_engine) {
        m_engine->disconnect();
        m_engine->dispose();
    }
}

bool AudioNotifier::_superseded(quint64 generation, const LifeToken &life) const
{
    return !life || generation != m_generation;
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
    m_engineStarted = false;
    _setStationContext(context, station);
    _stopIcyReader();
    _stopEpisodeSave();

    PlayerState fresh = freshRecord(state().volume);
    fresh.station = station;
    fresh.status = PlayStatus::loading;
    setState(std::move(fresh));

    try {
        const QString stationUrl = station.playUrl();
        QString url = stationUrl;
        forgetLiveSessions();
        m_recoveryTimer.cancel();
        if (_liveTransport(url) == LiveTransportKind::hls) {
            // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
            QCoro::Task<std::optional<QString>> renewing = _ensureFreshStreamToken();
            const std::optional<QString> token = co_await std::move(renewing);
            if (_superseded(generation, life))
                co_return;
            if (!token) {
                url = _hlsFallbackUrl(station, token);
            } else {
                std::optional<QString> failure;
                try {
                    const std::shared_ptr<ProxyApi> api = m_registry->read(proxyApiProvider);
                    QCoro::Task<HlsStartResult> starting = api->hlsStart(token, stationUrl);
                    const HlsStartResult mirror = co_await std::move(starting);
                    if (_superseded(generation, life))
                        co_return;
                    url = mirror.playlistUrl;
                    m_live->startHls(mirror);
                } catch (...) {
                    failure = describeException(std::current_exception()).message;
                }
                if (failure) {
                    if (_superseded(generation, life))
                        co_return;
                    const QString line = QStringLiteral("HLS start failed for ") + station.name +
                                         QStringLiteral(", falling back: ") + *failure;
                    qCWarning(lcPlayback).noquote() << line;
                    url = _hlsFallbackUrl(station, token);
                }
            }
        }
        const bool liveSeekable = url.toLower().contains(QLatin1String(".m3u8")) && !outputIsSpeaker();
        if (liveSeekable != state().liveSeekable)
            setState(state().copyWith({.liveSeekable = liveSeekable}));

        m_engine->setVolume(state().volume);
        m_engine->setSpeed(1.0);
        m_staleEngineTitle = m_engine->icyTitle();
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        const QUrl target(url);
        QCoro::Task<> opening = m_engine->setUrl(target);
        QCoro::Task<> opened = withTimeLimit(std::move(opening), m_clock, kOpenLimit);
        co_await std::move(opened);
        if (_superseded(generation, life))
            co_return;
        m_engineStarted = true;
        m_engine->play();
        _prefetchSkipNeighbours();

        _startIcyReader(station.playUrl());
        registerClick(station);
        // The now-playing report and the takeover check hang off this point as their services arrive.
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (_superseded(generation, life))
            co_return;
        _stopIcyReader();
        m_live->forgetRelay();
        const ErrorInfo info = describeException(error);
        const QString line =
            QStringLiteral("Playback failed for ") + station.name + QStringLiteral(": ") + info.message;
        qCWarning(lcPlayback).noquote() << line;
        if (recovering) {
            // A retry that cannot reach the stream yet is one more failed attempt of the recovery, not the end
            // of it: the next delay follows, and the last one ends with the recovery notice.
            m_engine->stop();
            _recoverLiveRadio();
            co_return;
        }
        CrashReporter::reportHandledError(line, info.stackTrace);
        setState(state().copyWith(
            {.status = PlayStatus::stopped, .errorNotice = _playbackErrorMessage(error, station.name)}));
        // Whatever was still opening must not start later behind the notice.
        m_engine->stop();
    }
}

QString AudioNotifier::_playbackErrorMessage(const std::exception_ptr &error, const QString &name)
{
    const QString what = name.isEmpty() ? QStringLiteral("this stream") : QLatin1Char('"') + name + QLatin1Char('"');
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return what + QStringLiteral(" took too long to respond — it may be offline.");
    } catch (const AudioSourceError &e) {
        if (e.kind() == AudioSourceError::Kind::unreachable)
            return QStringLiteral("Couldn't reach ") + what +
                   QStringLiteral(" — the address may be wrong or the station offline.");
    } catch (...) {
    }
    return QStringLiteral("Couldn't play ") + what + QStringLiteral(" — the stream may be offline or unsupported.");
}

QCoro::Task<> AudioNotifier::playEpisode(PodcastEpisode episode, Podcast podcast,
                                         std::optional<QList<PodcastEpisode>> context)
{
    const quint64 generation = ++m_generation;
    const LifeToken life = lifeToken();
    _setEpisodeContext(context, episode, podcast);
    _leaveCurrentItem();

    PlayerState fresh = freshRecord(state().volume);
    fresh.episode = episode;
    fresh.podcast = podcast;
    fresh.status = PlayStatus::loading;
    fresh.speed = m_savedSpeed;
    setState(std::move(fresh));

    try {
        // A speaker plays the episode's own address (never the local file) once casting arrives; this is the path
        // of this device.
        std::optional<QString> localFile;
        if (m_registry)
            localFile = m_registry->read(episodeFileProvider)(episode.episodeId);
        m_engine->setVolume(state().volume);
        m_engine->setSpeed(m_savedSpeed);
        // The source opens while the stored position is on its way: a start costs the longer of the two, not
        // both. Opening also silences what played before.
        const QUrl target = localFile ? QUrl::fromLocalFile(*localFile) : QUrl(episode.audioUrl);
        QCoro::Task<> opening = m_engine->setUrl(target);
        QCoro::Task<> opened = withTimeLimit(std::move(opening), m_clock, kOpenLimit);
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        QCoro::Task<qint64> resuming = _resumePosition(episode.episodeId);
        const qint64 resumeAt = co_await std::move(resuming);
        if (_superseded(generation, life))
            co_return;
        co_await std::move(opened);
        if (_superseded(generation, life))
            co_return;
        if (resumeAt > 0) {
            const std::chrono::milliseconds position = std::chrono::seconds(resumeAt);
            m_engine->seek(position);
            // Known before the engine reports it: a save that comes first keeps the stored place.
            setState(state().copyWith({.position = position}));
        }
        m_engineStarted = true;
        m_engine->play();
        _startEpisodeSave();
        // The now-playing report and the takeover check hang off this point as their services arrive.
    } catch (...) {
        const ErrorInfo info = describeException(std::current_exception());
        if (_superseded(generation, life))
            co_return;
        qCWarning(lcPlayback).noquote() << QStringLiteral("Playback failed for episode ") + episode.title +
                                               QStringLiteral(": ") + info.message;
        _stopEpisodeSave();
        m_engine->stop();
        PlayerState stopped = freshRecord(state().volume);
        setState(std::move(stopped));
    }
}

QCoro::Task<> AudioNotifier::playRecording(Recording recording, QString url, std::optional<QList<Recording>> context)
{
    const quint64 generation = ++m_generation;
    const LifeToken life = lifeToken();
    _setRecordingContext(context, recording);
    _leaveCurrentItem();

    PlayerState fresh = freshRecord(state().volume);
    fresh.recording = recording;
    fresh.recordingUrl = url;
    fresh.status = PlayStatus::loading;
    fresh.speed = m_savedSpeed;
    setState(std::move(fresh));

    try {
        // A speaker is sent a signed address of the recording once casting arrives; this is the path of this
        // device. Recordings keep no listening position and are not reported as playing.
        m_engine->setVolume(state().volume);
        m_engine->setSpeed(m_savedSpeed);
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        const QUrl target = QUrl::fromUserInput(url);
        QCoro::Task<> opening = m_engine->setUrl(target);
        QCoro::Task<> opened = withTimeLimit(std::move(opening), m_clock, kOpenLimit);
        co_await std::move(opened);
        if (_superseded(generation, life))
            co_return;
        m_engineStarted = true;
        m_engine->play();
    } catch (...) {
        const ErrorInfo info = describeException(std::current_exception());
        if (_superseded(generation, life))
            co_return;
        qCWarning(lcPlayback).noquote() << QStringLiteral("Playback failed for recording ") + recording.id +
                                               QStringLiteral(": ") + info.message;
        m_engine->stop();
        PlayerState stopped = freshRecord(state().volume);
        setState(std::move(stopped));
    }
}

std::optional<QString> AudioNotifier::_recordingAudioUrl(const Recording &recording) const
{
    if (!m_registry)
        return std::nullopt;
    if (const std::optional<QString> file = m_registry->read(recordingFileProvider)(recording.id))
        return QUrl::fromLocalFile(*file).toString();
    const std::optional<QString> token = storedAccessToken(m_registry);
    if (!token)
        return std::nullopt;
    return m_registry->read(recordingsApiProvider)->audioUrl(*token, recording.id);
}

void AudioNotifier::_leaveCurrentItem()
{
    m_engineStarted = false;
    _stopIcyReader();
    _stopEpisodeSave();
    forgetLiveSessions();
    m_recoveryTimer.cancel();
    m_recoveryResetTimer.cancel();
    m_recoveryAttempts = 0;
    m_localPauseAt.reset();
}

QCoro::Task<qint64> AudioNotifier::_resumePosition(QString episodeId)
{
    const QPointer<ServiceRegistry> registry = m_registry;
    const std::optional<QString> token = storedAccessToken(registry);
    if (!registry || !token)
        co_return 0;
    try {
        const std::shared_ptr<PodcastApi> api = registry->read(podcastApiProvider);
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        QCoro::Task<QJsonObject> asking = api->getPosition(std::move(episodeId), token);
        const QJsonObject stored = co_await std::move(asking);
        if (stored.value(QStringLiteral("completed")).toBool(false))
            co_return 0;
        const QJsonValue seconds = stored.value(QStringLiteral("position_seconds"));
        const double value = seconds.isDouble() ? seconds.toDouble() : 0.0;
        const qint64 whole = std::isfinite(value) ? static_cast<qint64>(std::trunc(value)) : 0;
        co_return whole < 1 ? 0 : whole;
    } catch (...) {
        const ErrorInfo info = describeException(std::current_exception());
        qCInfo(lcPlayback).noquote() << QStringLiteral("No stored position, starting at 0: ") + info.message;
    }
    co_return 0;
}

QCoro::Task<> AudioNotifier::_saveEpisodePosition(bool completed)
{
    return _savePositionOf(state(), completed);
}

QCoro::Task<> AudioNotifier::_savePositionOf(PlayerState now, bool completed)
{
    const QPointer<ServiceRegistry> registry = m_registry;
    const std::optional<QString> token = storedAccessToken(registry);
    if (!now.episode || !registry || !token)
        co_return;
    // Before the engine has said where it is (a pause or stop while the episode still opens), a save would put 0
    // over the position stored before.
    if (!now.position && !completed)
        co_return;
    const QString episodeId = now.episode->episodeId;
    const qint64 position = now.position ? std::max<qint64>(now.position->count() / 1000, 0) : 0;
    std::optional<qint64> duration;
    if (now.duration)
        duration = now.duration->count() / 1000;
    const QDateTime at = m_clock->now().toUTC();
    try {
        const std::shared_ptr<PodcastApi> api = registry->read(podcastApiProvider);
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        QCoro::Task<> saving = api->putPosition(episodeId, at, completed, duration, position, token);
        co_await std::move(saving);
    } catch (...) {
        const ErrorInfo info = describeException(std::current_exception());
        qCInfo(lcPlayback).noquote() << QStringLiteral("Position not saved: ") + info.message;
    }
}

void AudioNotifier::_startEpisodeSave()
{
    const LifeToken life = lifeToken();
    // Keeps going while paused: the save is cheap and a paused position is worth keeping too.
    m_episodeSaveTimer = m_clock->repeating(kEpisodeSaveEvery, [this, life]() {
        if (life)
            _saveEpisodePosition();
    });
}

void AudioNotifier::_stopEpisodeSave()
{
    m_episodeSaveTimer.cancel();
}

QCoro::Task<> AudioNotifier::setSpeed(double speed)
{
    const double clamped = std::isnan(speed) ? 1.0 : std::clamp(speed, kMinSpeed, kMaxSpeed);
    m_savedSpeed = clamped;
    // A speaker keeps its own speed.
    if (!outputIsSpeaker())
        m_engine->setSpeed(clamped);
    setState(state().copyWith({.speed = clamped}));
    if (!m_registry)
        co_return;
    try {
        m_registry->read(preferencesStoreProvider)->setValue(kSpeedKey, clamped);
    } catch (const AppError &e) {
        qCWarning(lcPlayback).noquote() << QStringLiteral("Could not keep the playback speed: ") + e.message();
    }
}

QCoro::Task<> AudioNotifier::stop()
{
    ++m_generation;
    // The engine stops at once, not after a round trip to the service; the episode's last position is saved
    // afterwards from the record it had.
    PlayerState last = state();
    _leaveCurrentItem();
    m_engine->stop();
    PlayerState fresh = freshRecord(state().volume);
    setState(std::move(fresh));
    if (last.episode) {
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        QCoro::Task<> saving = _savePositionOf(std::move(last), false);
        co_await std::move(saving);
    }
}

QCoro::Task<> AudioNotifier::pause()
{
    m_engine->pause();
    if (state().isLiveRadio())
        m_localPauseAt = m_clock->now();
    else
        m_localPauseAt.reset();
    if (state().episode)
        _saveEpisodePosition();
    co_return;
}

QCoro::Task<> AudioNotifier::resume()
{
    const std::optional<QDateTime> pausedAt = std::exchange(m_localPauseAt, std::nullopt);
    if (state().isLiveRadio() && pausedAt &&
        pausedAt->msecsTo(m_clock->now()) >= std::chrono::milliseconds(kLiveResumeLimit).count()) {
        // Too far behind: start again at live.
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        const RadioStation station = *state().station;
        std::optional<QList<RadioStation>> context = stationContextOrNone();
        QCoro::Task<> restart = play(station, std::move(context));
        co_await std::move(restart);
        co_return;
    }
    const ProcessingState processing = m_engine->playerState().processingState;
    if (state().isOnDemand() && (processing == ProcessingState::completed || processing == ProcessingState::idle)) {
        // The engine let go of an item that played to its end: play it again.
        QCoro::Task<> again = _replayOnDemand();
        co_await std::move(again);
        co_return;
    }
    m_engine->play();
}

QCoro::Task<> AudioNotifier::_replayOnDemand()
{
    const PlayerState current = state();
    if (current.episode && current.podcast) {
        std::optional<QList<PodcastEpisode>> list;
        if (!m_episodeList.isEmpty())
            list = m_episodeList;
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        QCoro::Task<> playing = playEpisode(*current.episode, *current.podcast, std::move(list));
        co_await std::move(playing);
    } else if (current.recording && current.recordingUrl) {
        std::optional<QList<Recording>> list;
        if (!m_recordingList.isEmpty())
            list = m_recordingList;
        QCoro::Task<> playing = playRecording(*current.recording, *current.recordingUrl, std::move(list));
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
    m_engine->setVolume(clamped);
    setState(state().copyWith({.volume = clamped}));
    co_return;
}

QCoro::Task<> AudioNotifier::seek(std::chrono::milliseconds position)
{
    if (!state().isOnDemand() && !state().liveDvrAvailable())
        co_return;
    // A speaker is sent the position as H:MM:SS once casting arrives; this is the path of this device.
    m_engine->seek(std::max(position, std::chrono::milliseconds(0)));
}

QCoro::Task<> AudioNotifier::dvrNudge(int seconds)
{
    // Speaker output arrives with casting; on this device the engine's window is the whole story.
    if (!state().liveDvrAvailable())
        co_return;
    const qint64 window = state().duration->count();
    const qint64 position = state().position.value_or(std::chrono::milliseconds(0)).count();
    const qint64 target = std::clamp<qint64>(position + qint64(seconds) * 1000, 0, window);
    // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
    QCoro::Task<> seeking = seek(std::chrono::milliseconds(target));
    co_await std::move(seeking);
}

LiveTransportKind AudioNotifier::_liveTransport(const QString &url) const
{
    // A file on this device is read here; the service could not reach it.
    if (QUrl(url).isLocalFile())
        return LiveTransportKind::direct;
    const QDateTime now = m_clock->now();
    return LiveTransport::choose(m_registry && m_registry->read(storeProvider).isOidcAuthenticated(now));
}

QString AudioNotifier::_hlsFallbackUrl(const RadioStation &station, const std::optional<QString> &token)
{
    return m_live->fallbackUrl(station.playUrl(), token);
}

QCoro::Task<std::optional<QString>> AudioNotifier::_ensureFreshStreamToken()
{
    const QPointer<ServiceRegistry> registry = m_registry;
    if (!registry)
        co_return std::nullopt;
    const QuilletState store = registry->read(storeProvider);
    if (store.accessToken && store.tokenExpiry && *store.tokenExpiry >= m_clock->now().addSecs(60))
        co_return store.accessToken;
    // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
    QCoro::Task<std::optional<QString>> refreshing = refreshAccessToken(registry);
    const std::optional<QString> renewed = co_await std::move(refreshing);
    if (renewed)
        co_return renewed;
    co_return registry ? registry->read(storeProvider).accessToken : std::nullopt;
}

QCoro::Task<> AudioNotifier::_reopenLive(QString url)
{
    if (!state().station)
        co_return;
    const LifeToken life = lifeToken();
    // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
    const QUrl target(url);
    QCoro::Task<> opening = m_engine->setUrl(target);
    QCoro::Task<> opened = withTimeLimit(std::move(opening), m_clock, kOpenLimit);
    co_await std::move(opened);
    if (life)
        m_engine->play();
}

void AudioNotifier::_prefetchSkipNeighbours()
{
    m_live->prefetchNeighbours();
}

void AudioNotifier::forgetLiveSessions()
{
    m_live->forgetRelay();
    m_live->stopHls();
}

void AudioNotifier::_clearSkipLists()
{
    m_stationList.clear();
    m_stationIndex = -1;
    m_episodeList.clear();
    m_episodeIndex = -1;
    m_episodePodcast.reset();
    m_recordingList.clear();
    m_recordingIndex = -1;
}

namespace {

// Keeps `context` as the skip list, and the item's place in it, when the list holds the item (`isItem`).
template <class T, class IsItem>
bool keepSkipList(const std::optional<QList<T>> &context, IsItem isItem, QList<T> &list, int &index)
{
    if (!context)
        return false;
    const auto found = std::find_if(context->cbegin(), context->cend(), isItem);
    if (found == context->cend())
        return false;
    list = *context;
    index = static_cast<int>(found - context->cbegin());
    return true;
}

} // namespace

void AudioNotifier::_setEpisodeContext(const std::optional<QList<PodcastEpisode>> &context,
                                       const PodcastEpisode &episode, const Podcast &podcast)
{
    _clearSkipLists();
    const auto isItem = [&](const PodcastEpisode &e) { return e.episodeId == episode.episodeId; };
    if (keepSkipList(context, isItem, m_episodeList, m_episodeIndex))
        m_episodePodcast = podcast;
}

void AudioNotifier::_setRecordingContext(const std::optional<QList<Recording>> &context, const Recording &recording)
{
    _clearSkipLists();
    keepSkipList(
        context, [&](const Recording &r) { return r.id == recording.id; }, m_recordingList, m_recordingIndex);
}

void AudioNotifier::_setStationContext(const std::optional<QList<RadioStation>> &context, const RadioStation &station)
{
    _clearSkipLists();
    // Opened addresses have no catalogue id; their address tells them apart.
    const auto isItem = [&](const RadioStation &s) {
        return s.stationuuid == station.stationuuid && s.playUrl() == station.playUrl();
    };
    keepSkipList(context, isItem, m_stationList, m_stationIndex);
}

std::optional<QList<RadioStation>> AudioNotifier::stationContextOrNone() const
{
    if (m_stationList.isEmpty())
        return std::nullopt;
    return m_stationList;
}

bool AudioNotifier::canSkip() const
{
    return m_stationList.size() > 1 || m_episodeList.size() > 1 || m_recordingList.size() > 1;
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
    if (m_stationList.size() >= 2 && m_stationIndex >= 0) {
        const int length = static_cast<int>(m_stationList.size());
        const int index = wrapIndex(m_stationIndex, step, length);
        const QList<RadioStation> list = m_stationList;
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        QCoro::Task<> playing = play(list.at(index), list);
        co_await std::move(playing);
        co_return;
    }
    // Episode and recording lists are shown newest first: "next" moves towards the older entry above.
    if (m_episodeList.size() > 1 && m_episodeIndex >= 0 && m_episodePodcast) {
        const int index = wrapIndex(m_episodeIndex, -step, static_cast<int>(m_episodeList.size()));
        const QList<PodcastEpisode> list = m_episodeList;
        const Podcast podcast = *m_episodePodcast;
        QCoro::Task<> playing = playEpisode(list.at(index), podcast, list);
        co_await std::move(playing);
        co_return;
    }
    if (m_recordingList.size() > 1 && m_recordingIndex >= 0) {
        const int index = wrapIndex(m_recordingIndex, -step, static_cast<int>(m_recordingList.size()));
        const QList<Recording> list = m_recordingList;
        const std::optional<QString> url = _recordingAudioUrl(list.at(index));
        if (!url)
            co_return;
        QCoro::Task<> playing = playRecording(list.at(index), *url, list);
        co_await std::move(playing);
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

void AudioNotifier::_listenDirectPlayer()
{
    AudioEngine *engine = m_engine.get();
    QObject::connect(engine, &AudioEngine::playerStateChanged, engine,
                     [this](EnginePlayerState s) { onEnginePlayerState(s); });
    QObject::connect(engine, &AudioEngine::positionChanged, engine, [this](std::chrono::milliseconds position) {
        if (!mounted() || outputIsSpeaker() || !(state().isLiveRadio() || state().isOnDemand()))
            return;
        setState(state().copyWith({.position = position}));
        _catchUpWithLive();
    });
    QObject::connect(engine, &AudioEngine::durationChanged, engine,
                     [this](std::optional<std::chrono::milliseconds> duration) {
                         if (!mounted() || !duration || !(state().isLiveRadio() || state().isOnDemand()))
                             return;
                         setState(state().copyWith({.duration = duration}));
                     });
}

void AudioNotifier::onEnginePlayerState(const EnginePlayerState &engineState)
{
    if (!mounted() || outputIsSpeaker())
        return;
    const ProcessingState processing = engineState.processingState;
    // Idle before playback was started is a start failing (or a source being dropped after one failed): the
    // start operation reports that itself, and a recovery must not race with its notice.
    const bool ended = processing == ProcessingState::idle || processing == ProcessingState::completed;
    if (ended && !m_engineStarted && state().status != PlayStatus::paused && state().status != PlayStatus::stopped)
        return;
    if (ended && state().isOnDemand()) {
        // The end of an on-demand item: it stays loaded, paused where the engine left it, and nothing else
        // starts by itself.
        if (state().episode) {
            if (processing == ProcessingState::completed)
                _saveEpisodePosition(true);
            _stopEpisodeSave();
        }
        // The end-of-episode sleep joins here with the sleep timer.
        setStatus(PlayStatus::paused);
        return;
    }
    if (processing == ProcessingState::loading || processing == ProcessingState::buffering) {
        setStatus(PlayStatus::loading);
    } else if (engineState.playing) {
        setStatus(PlayStatus::playing);
        _armLiveRecoverReset();
    } else if (processing == ProcessingState::ready) {
        // Ready before the start has told the engine to play is the source having opened: the start goes on, and
        // showing "paused" for that moment would flash a play button.
        if (!m_engineStarted && state().status == PlayStatus::loading)
            return;
        setStatus(PlayStatus::paused);
    } else {
        const PlayStatus status = state().status;
        if (status == PlayStatus::paused || status == PlayStatus::stopped)
            setStatus(PlayStatus::stopped);
        else
            _recoverLiveRadio();
    }
}

void AudioNotifier::_recoverLiveRadio()
{
    if (!state().station || !state().isLiveRadio()) {
        setStatus(PlayStatus::stopped);
        return;
    }
    m_recoveryResetTimer.cancel();
    const RadioStation station = *state().station;
    if (m_recoveryAttempts < static_cast<int>(kRecoveryDelaysSec.size())) {
        const int delay = kRecoveryDelaysSec[static_cast<size_t>(m_recoveryAttempts)];
        ++m_recoveryAttempts;
        setStatus(PlayStatus::loading);
        const LifeToken life = lifeToken();
        m_recoveryTimer = m_clock->singleShot(std::chrono::seconds(delay), [this, life, uuid = station.stationuuid]() {
            if (!life)
                return;
            const PlayerState &s = state();
            if (!s.station || s.station->stationuuid != uuid || s.status == PlayStatus::paused ||
                s.status == PlayStatus::stopped)
                return;
            _play(*s.station, stationContextOrNone(), true);
        });
        return;
    }
    m_recoveryAttempts = 0;
    qCWarning(lcPlayback).noquote() << QStringLiteral("live recovery exhausted for ") + station.name;
    setState(state().copyWith({.status = PlayStatus::stopped,
                               .errorNotice = QStringLiteral("Playback of \"") + station.name +
                                              QStringLiteral("\" stopped — the stream may be down.")}));
}

void AudioNotifier::_catchUpWithLive()
{
    // The engine reconnects a dropped stream by itself, and the station's start-up burst on each new connection
    // repeats audio that was already buffered: playback slips further behind live with every drop. An HLS window
    // is behind live on purpose.
    const PlayerState &s = state();
    if (s.status != PlayStatus::playing || !s.station || s.liveSeekable)
        return;
    const std::optional<std::chrono::milliseconds> behind = m_engine->bufferedAhead();
    if (!behind || *behind <= kLiveBacklogLimit)
        return;
    qCInfo(lcPlayback).noquote()
        << QStringLiteral("%1 s behind live; starting again at live for ").arg(behind->count() / 1000) +
               s.station->name;
    _play(*s.station, stationContextOrNone(), true);
}

void AudioNotifier::_armLiveRecoverReset()
{
    m_recoveryResetTimer.cancel();
    if (m_recoveryAttempts == 0)
        return;
    const LifeToken life = lifeToken();
    m_recoveryResetTimer = m_clock->singleShot(kRecoveryResetAfter, [this, life]() {
        if (life)
            m_recoveryAttempts = 0;
    });
}

void AudioNotifier::_listenIcyMetadata()
{
    AudioEngine *engine = m_engine.get();
    QObject::connect(engine, &AudioEngine::icyMetadataChanged, engine, [this](std::optional<QString> title) {
        if (!mounted() || !title || title->isEmpty())
            return;
        // The previous station's title, announced again after the switch, never shows under the new one.
        if (m_staleEngineTitle && *title == *m_staleEngineTitle)
            return;
        m_staleEngineTitle.reset();
        if (title != state().streamTitle)
            setState(state().copyWith({.streamTitle = title}));
    });
}

void AudioNotifier::registerClick(const RadioStation &station)
{
    if (!m_registry || station.stationuuid.isEmpty())
        return;
    std::shared_ptr<RadioApi> api;
    try {
        api = m_registry->read(radioApiProvider);
    } catch (...) {
        return;
    }
    if (!api)
        return;
    // Not awaited and its outcome ignored; the client is kept alive until the request ends.
    [](std::shared_ptr<RadioApi> client, QString id) -> QCoro::Task<> {
        try {
            // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
            QCoro::Task<> reporting = client->registerClick(id);
            co_await std::move(reporting);
        } catch (...) {
        }
    }(api, station.stationuuid);
}

void AudioNotifier::_startIcyReader(const QString &url)
{
    _stopIcyReader();
    // On this device the engine reads the titles itself; a second connection is only for a speaker.
    if (!outputIsSpeaker())
        return;
    m_icyReader = std::make_unique<IcyMetadataReader>();
    const LifeToken life = lifeToken();
    QObject::connect(m_icyReader.get(), &IcyMetadataReader::titleReceived, m_icyReader.get(),
                     [this, life](const QString &title) {
                         if (!life || title.isEmpty())
                             return;
                         if (title != state().streamTitle)
                             setState(state().copyWith({.streamTitle = title}));
                     });
    m_icyReader->titleStream(QUrl(url));
}

void AudioNotifier::_stopIcyReader()
{
    if (auto reader = std::exchange(m_icyReader, nullptr)) {
        reader->disconnect();
        reader->close();
    }
}

} // namespace mirelune
