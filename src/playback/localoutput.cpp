#include "playback/localoutput.h"

#include "core/apperror.h"
#include "core/clock.h"
#include "core/singleflight.h"
#include "platform/audioengine.h"

namespace mirelune {

namespace {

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
    QCoro::Task<> settled = outcome->wait(outcome);
    co_await std::move(settled);
}

} // namespace

LocalOutput::LocalOutput(std::unique_ptr<AudioEngine> engine, std::shared_ptr<Clock> clock)
    : m_engine(std::move(engine)), m_clock(std::move(clock))
{
    AudioEngine *source = m_engine.get();
    connect(source, &AudioEngine::playerStateChanged, this,
            [this](EnginePlayerState s) { Q_EMIT stateChanged(stateOf(s)); });
    connect(source, &AudioEngine::positionChanged, this, &PlaybackOutput::positionChanged);
    connect(source, &AudioEngine::durationChanged, this, &PlaybackOutput::durationChanged);
    connect(source, &AudioEngine::icyMetadataChanged, this, [this](std::optional<QString> title) { onTitle(title); });
}

LocalOutput::~LocalOutput() = default;

OutputState LocalOutput::stateOf(const EnginePlayerState &engineState)
{
    switch (engineState.processingState) {
    case ProcessingState::idle:
        return OutputState::ended;
    case ProcessingState::completed:
        return OutputState::completed;
    case ProcessingState::loading:
    case ProcessingState::buffering:
        return OutputState::loading;
    case ProcessingState::ready:
        break;
    }
    return engineState.playing ? OutputState::playing : OutputState::paused;
}

QString LocalOutput::name() const
{
    return QStringLiteral("This device");
}

QCoro::Task<> LocalOutput::start(PlaybackSource source)
{
    if (source.newStation)
        m_staleTitle = m_engine->icyTitle();
    QCoro::Task<> opening = m_engine->setUrl(source.url);
    QCoro::Task<> opened = withTimeLimit(std::move(opening), m_clock, kOpenLimit);
    co_await std::move(opened);
}

void LocalOutput::play()
{
    m_engine->play();
}

void LocalOutput::pause()
{
    m_engine->pause();
}

void LocalOutput::stop()
{
    m_engine->stop();
}

void LocalOutput::seek(std::chrono::milliseconds position)
{
    m_engine->seek(position);
}

void LocalOutput::setVolume(double volume)
{
    m_engine->setVolume(volume);
}

void LocalOutput::setSpeed(double speed)
{
    m_engine->setSpeed(speed);
}

void LocalOutput::dispose()
{
    m_engine->disconnect();
    m_engine->dispose();
}

OutputState LocalOutput::state() const
{
    return stateOf(m_engine->playerState());
}

std::optional<std::chrono::milliseconds> LocalOutput::bufferedAhead() const
{
    return m_engine->bufferedAhead();
}

void LocalOutput::onTitle(const std::optional<QString> &title)
{
    if (!title || title->isEmpty())
        return;
    // The previous station's title, announced again after the switch, never shows under the new one.
    if (m_staleTitle && *title == *m_staleTitle)
        return;
    m_staleTitle.reset();
    Q_EMIT titleChanged(*title);
}

} // namespace mirelune
