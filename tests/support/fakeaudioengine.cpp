/*
 * Stands in for an audio engine by noting each command in `calls` and playing nothing. setUrl()
 * parks its caller on a shared outcome kept in m_pending, and completeLoad() or failLoad() settles
 * it, unless autoOpen lets the call return at once. Commands do not touch the player state: play()
 * emits nothing, so a test has to follow it with report() before listeners see playback.
 */
#include "support/fakeaudioengine.h"

#include "core/singleflight.h"

namespace mirelune {

FakeAudioEngine::FakeAudioEngine(QObject *parent) : AudioEngine(parent) {}

FakeAudioEngine::~FakeAudioEngine() = default;

QCoro::Task<> FakeAudioEngine::setUrl(QUrl url)
{
    calls.append(QStringLiteral("setUrl ") + url.toString());
    urls.append(url);
    // The slot is emptied before the older load fails with `replaced`. This comes ahead of the
    // autoOpen check, so a waiting load is replaced even when the new one opens at once.
    if (auto previous = std::exchange(m_pending, nullptr))
        previous->setError(std::make_exception_ptr(
            AudioSourceError(AudioSourceError::Kind::replaced, QStringLiteral("replaced by another source"))));
    if (autoOpen)
        co_return;
    auto outcome = std::make_shared<SharedOutcome<void>>();
    m_pending = outcome;
    co_await outcome->wait(outcome);
}

void FakeAudioEngine::play()
{
    calls.append(QStringLiteral("play"));
}

void FakeAudioEngine::pause()
{
    calls.append(QStringLiteral("pause"));
}

void FakeAudioEngine::stop()
{
    calls.append(QStringLiteral("stop"));
}

void FakeAudioEngine::seek(std::chrono::milliseconds position)
{
    calls.append(QStringLiteral("seek ") + QString::number(position.count()));
}

void FakeAudioEngine::setVolume(double v)
{
    volume = v;
    calls.append(QStringLiteral("volume ") + QString::number(v));
}

void FakeAudioEngine::setSpeed(double s)
{
    speed = s;
    calls.append(QStringLiteral("speed ") + QString::number(s));
}

void FakeAudioEngine::dispose()
{
    disposed = true;
    calls.append(QStringLiteral("dispose"));
}

bool FakeAudioEngine::hasPendingLoad() const
{
    return m_pending != nullptr;
}

void FakeAudioEngine::completeLoad()
{
    // Does nothing when no load is waiting, so a second call in a row has no effect.
    if (auto outcome = std::exchange(m_pending, nullptr))
        outcome->setDone();
}

void FakeAudioEngine::failLoad(std::exception_ptr error)
{
    if (auto outcome = std::exchange(m_pending, nullptr))
        outcome->setError(std::move(error));
}

void FakeAudioEngine::report(bool playing, ProcessingState state)
{
    // Stored before the signal, so a slot that calls playerState() reads the value it was just
    // handed.
    m_state = {playing, state};
    Q_EMIT playerStateChanged(m_state);
}

void FakeAudioEngine::reportPosition(std::chrono::milliseconds position)
{
    Q_EMIT positionChanged(position);
}

void FakeAudioEngine::reportDuration(std::optional<std::chrono::milliseconds> duration)
{
    Q_EMIT durationChanged(duration);
}

void FakeAudioEngine::reportTitle(std::optional<QString> title)
{
    m_title = title;
    Q_EMIT icyMetadataChanged(title);
}

} // namespace mirelune
