/*
 * Holds the retry count, two one-shot timers and the moment of a pause, and tells the caller what
 * to do next without touching playback itself. A break takes the next delay from the table and
 * stops the reset timer; streamPlays() arms that timer, which brings the count back to 0.
 */
#include "playback/liverecovery.h"

#include "core/logging.h"
#include "models/playerstate.h"

namespace mirelune {

LiveRecovery::LiveRecovery(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

LiveRecovery::Decision LiveRecovery::streamBroke(const PlayerState &state)
{
    if (!state.isLiveRadio())
        return {Decision::Action::stop};
    // Otherwise a reset armed while the stream last played could zero the count in the middle of a
    // run of retries.
    m_reset.cancel();
    // The count indexes the table before it goes up: the first break gives 2 s, the sixth 21 s,
    // and the seventh gives up.
    if (m_attempts < static_cast<int>(kRetryDelays.size()))
        return {Decision::Action::retry, kRetryDelays[static_cast<size_t>(m_attempts++)]};
    m_attempts = 0;
    qCWarning(lcPlayback).noquote() << QStringLiteral("live recovery exhausted for ") + state.station->name;
    return {Decision::Action::giveUp};
}

void LiveRecovery::retryAfter(std::chrono::seconds delay, std::function<void()> retry)
{
    m_retry = m_clock->singleShot(delay, std::move(retry));
}

void LiveRecovery::cancelRetry()
{
    m_retry.cancel();
}

void LiveRecovery::streamPlays()
{
    m_reset.cancel();
    if (m_attempts == 0)
        return;
    // The handle is ours: the timer cannot outlive this object.
    m_reset = m_clock->singleShot(kResetAfter, [this]() { m_attempts = 0; });
}

void LiveRecovery::paused(bool live)
{
    m_pausedAt.reset();
    if (live)
        m_pausedAt = m_clock->now();
}

bool LiveRecovery::resumesAtLive(const PlayerState &state)
{
    // The exchange empties the stored pause whatever the answer, so a second call gives false
    // until live radio is paused again.
    const std::optional<QDateTime> pausedAt = std::exchange(m_pausedAt, std::nullopt);
    return state.isLiveRadio() && pausedAt &&
           pausedAt->msecsTo(m_clock->now()) >= std::chrono::milliseconds(kResumeLimit).count();
}

void LiveRecovery::reset()
{
    m_retry.cancel();
    m_reset.cancel();
    m_attempts = 0;
    m_pausedAt.reset();
}

bool LiveRecovery::fallenBehind(const PlayerState &state, std::optional<std::chrono::milliseconds> behind)
{
    // An unknown lag counts as not behind, and exactly 60 s is still tolerated.
    if (state.status != PlayStatus::playing || !state.station || state.liveSeekable || !behind ||
        *behind <= kBacklogLimit)
        return false;
    qCInfo(lcPlayback).noquote()
        << QStringLiteral("%1 s behind live; starting again at live for ").arg(behind->count() / 1000) +
               state.station->name;
    return true;
}

} // namespace mirelune
