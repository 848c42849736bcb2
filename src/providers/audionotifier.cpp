#include "providers/audionotifier.h"

#include "core/apperror.h"
#include "core/clockprovider.h"
#include "core/crashreporter.h"
#include "core/logging.h"
#include "core/serviceregistry.h"
#include "core/singleflight.h"
#include "platform/audioengine.h"
#include "providers/audioproviders.h"
#include "providers/proxyproviders.h"
#include "providers/radioproviders.h"
#include "quillet/providers/authproviders.h"
#include "quillet/providers/quilletproviders.h"
#include "services/httpclientplain.h"
#include "services/icymetadatareader.h"
#include "services/livetransport.h"
#include "services/proxyapi.h"

#include <QUrl>

#include <algorithm>
#include <array>

namespace mirelune {

namespace {

constexpr std::array<int, 6> kRecoveryDelaysSec = {2, 3, 5, 8, 13, 21};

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

bool AudioNotifier::outputIsSpeaker() const
{
    // Speaker output arrives with casting; until then everything plays on this device.
    return false;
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
    // Not playable yet: the start only records the item.
    Q_UNUSED(context);
    PlayerState next;
    next.episode = std::move(episode);
    next.podcast = std::move(podcast);
    next.volume = state().volume;
    setState(next);
    co_return;
}

QCoro::Task<> AudioNotifier::playRecording(Recording recording, QString url, std::optional<QList<Recording>> context)
{
    Q_UNUSED(context);
    PlayerState next;
    next.recording = std::move(recording);
    next.recordingUrl = std::move(url);
    next.volume = state().volume;
    setState(next);
    co_return;
}

QCoro::Task<> AudioNotifier::setSpeed(double speed)
{
    setState(state().copyWith({.speed = std::clamp(speed, 0.25, 3.0)}));
    co_return;
}

QCoro::Task<> AudioNotifier::stop()
{
    ++m_generation;
    m_engineStarted = false;
    _stopIcyReader();
    m_engine->stop();
    forgetLiveSessions();
    m_recoveryTimer.cancel();
    m_recoveryResetTimer.cancel();
    m_recoveryAttempts = 0;
    m_localPauseAt.reset();
    PlayerState fresh = freshRecord(state().volume);
    setState(std::move(fresh));
    co_return;
}

QCoro::Task<> AudioNotifier::pause()
{
    m_engine->pause();
    if (state().isLiveRadio())
        m_localPauseAt = m_clock->now();
    else
        m_localPauseAt.reset();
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
    m_engine->play();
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
    m_engine->seek(position);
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

void AudioNotifier::_setStationContext(const std::optional<QList<RadioStation>> &context, const RadioStation &station)
{
    m_stationList.clear();
    m_stationIndex = -1;
    if (!context)
        return;
    for (qsizetype i = 0; i < context->size(); ++i) {
        // Opened addresses have no catalogue id; their address tells them apart.
        if (context->at(i).stationuuid == station.stationuuid && context->at(i).playUrl() == station.playUrl()) {
            m_stationList = *context;
            m_stationIndex = static_cast<int>(i);
            return;
        }
    }
}

std::optional<QList<RadioStation>> AudioNotifier::stationContextOrNone() const
{
    if (m_stationList.isEmpty())
        return std::nullopt;
    return m_stationList;
}

bool AudioNotifier::canSkip() const
{
    return m_stationList.size() > 1;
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
        const int index = ((m_stationIndex + step) % length + length) % length;
        const QList<RadioStation> list = m_stationList;
        // Named rather than temporary: g++ 12 mishandles temporaries with destructors inside co_await expressions.
        QCoro::Task<> playing = play(list.at(index), list);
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
    if (processing == ProcessingState::loading || processing == ProcessingState::buffering) {
        setStatus(PlayStatus::loading);
    } else if (engineState.playing) {
        setStatus(PlayStatus::playing);
        _armLiveRecoverReset();
    } else if (processing == ProcessingState::ready) {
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
