/*
 * Reads and writes episode positions through the podcast client that the account lookup returns at
 * the moment of asking. Both coroutines catch what the lookup or the request throws and log it, so
 * a caller sees 0 or a finished task. The timer set by startSaving() feeds the player's current
 * state into save() with `completed` false.
 */
#include "playback/episodepositions.h"

#include "core/apperror.h"
#include "core/logging.h"
#include "services/podcastapi.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace mirelune {

EpisodePositions::EpisodePositions(std::shared_ptr<Clock> clock, const StateOwner<PlayerState> &player,
                                   AccountLookup account)
    : m_clock(std::move(clock)), m_player(player), m_account(std::move(account))
{}

QCoro::Task<qint64> EpisodePositions::resumePosition(QString episodeId)
{
    // Nothing of this object is used after the first wait: it may be gone by then.
    try {
        const std::optional<PositionsAccount> account = m_account();
        if (!account)
            co_return 0;
        QCoro::Task<QJsonObject> asking = account->api->getPosition(std::move(episodeId), account->token);
        const QJsonObject stored = co_await std::move(asking);
        if (stored.value(QStringLiteral("completed")).toBool(false))
            co_return 0;
        const QJsonValue seconds = stored.value(QStringLiteral("position_seconds"));
        const double value = seconds.isDouble() ? seconds.toDouble() : 0.0;
        // A missing or non-numeric field has already become 0. The finite test comes before the
        // cast, because casting NaN or infinity to an integer is undefined. A stored 12.9 resumes
        // at 12; 0.9 and -3 both give 0.
        const qint64 whole = std::isfinite(value) ? static_cast<qint64>(std::trunc(value)) : 0;
        co_return whole < 1 ? 0 : whole;
    } catch (...) {
        const ErrorInfo info = describeException(std::current_exception());
        qCInfo(lcPlayback).noquote() << QStringLiteral("No stored position, starting at 0: ") + info.message;
    }
    co_return 0;
}

QCoro::Task<> EpisodePositions::save(PlayerState now, bool completed)
{
    if (!now.episode || (!now.position && !completed))
        co_return;
    const QString episodeId = now.episode->episodeId;
    // Counts are cut to whole seconds, so 61999 ms is sent as 61. A negative position becomes 0,
    // and so does the missing position of a completed episode.
    const qint64 position = now.position ? std::max<qint64>(now.position->count() / 1000, 0) : 0;
    std::optional<qint64> duration;
    if (now.duration)
        duration = now.duration->count() / 1000;
    // Taken before the request, so it dates the state passed in and not the answer. Members are
    // used before the wait below and not after it, so the task can finish without this object.
    const QDateTime at = m_clock->now().toUTC();
    try {
        const std::optional<PositionsAccount> account = m_account();
        if (!account)
            co_return;
        QCoro::Task<> saving = account->api->putPosition(episodeId, at, completed, duration, position, account->token);
        co_await std::move(saving);
    } catch (...) {
        const ErrorInfo info = describeException(std::current_exception());
        qCInfo(lcPlayback).noquote() << QStringLiteral("Position not saved: ") + info.message;
    }
}

void EpisodePositions::startSaving()
{
    // The handle is ours: the timer cannot outlive this object.
    m_timer = m_clock->repeating(kSaveEvery, [this]() { save(m_player.state(), false); });
}

void EpisodePositions::stopSaving()
{
    m_timer.cancel();
}

} // namespace mirelune
