/*
 * Builds repeating timers and awaitable sleeps on top of the single virtual singleShot, so both
 * work the same on real and on manual time. SystemClock backs a shot with a QTimer, ManualClock
 * with a sorted map that advance() drains. In both, the returned TimerHandle is what keeps a shot
 * scheduled.
 */
#include "core/clock.h"

#include <QCoroSignal>
#include <QTimer>

namespace mirelune {

namespace {

class SleepSignal final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void fired();
};

} // namespace

TimerHandle Clock::repeating(std::chrono::milliseconds interval, std::function<void()> callback)
{
    // The state outlives each firing: every firing schedules the next before running the callback,
    // so a callback may cancel the series through the handle.
    struct Series {
        Clock *clock;
        std::chrono::milliseconds interval;
        std::function<void()> callback;
        TimerHandle next;
    };
    auto series = std::make_shared<Series>(Series{this, interval, std::move(callback), {}});
    std::weak_ptr<Series> weak = series;
    std::shared_ptr<std::function<void()>> fire = std::make_shared<std::function<void()>>();
    *fire = [weak, fire = std::weak_ptr<std::function<void()>>(fire)]() {
        auto s = weak.lock();
        auto f = fire.lock();
        if (!s || !f)
            return;
        s->next = s->clock->singleShot(s->interval, *f);
        s->callback();
    };
    series->next = singleShot(interval, *fire);
    return TimerHandle([series, fire]() mutable {
        series->next.cancel();
        series.reset();
        fire.reset();
    });
}

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay)
{
    auto signal = std::make_unique<SleepSignal>();
    auto *raw = signal.get();
    // The handle lives in the coroutine frame, so destroying the wait cancels the timer before the
    // signal object it points to goes away.
    TimerHandle timer = singleShot(delay, [raw]() { Q_EMIT raw->fired(); });
    auto fired = qCoro(raw, &SleepSignal::fired);
    co_await std::move(fired);
}

TimerHandle SystemClock::singleShot(std::chrono::milliseconds delay, std::function<void()> callback)
{
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, callback = std::move(callback)]() {
        // Deletion is deferred to the event loop, so the timer and the callback stored in its
        // connection survive this call.
        timer->deleteLater();
        callback();
    });
    timer->start(delay);
    // The timer deletes itself after firing; the guard turns a later cancel into a no-op.
    QPointer<QTimer> guard(timer);
    return TimerHandle([guard]() {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}

TimerHandle ManualClock::singleShot(std::chrono::milliseconds delay, std::function<void()> callback)
{
    // The id breaks ties, so timers due at the same moment fire in creation order. A negative
    // delay counts as 0.
    const auto key = std::make_pair(m_now.toMSecsSinceEpoch() + std::max<qint64>(0, delay.count()), m_nextId++);
    m_timers.emplace(key, std::move(callback));
    // Lets a handle outlive the clock: once the clock is gone, cancelling does nothing.
    std::weak_ptr<bool> alive = m_alive;
    return TimerHandle([this, alive, key]() {
        if (!alive.expired())
            m_timers.erase(key);
    });
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const qint64 target = m_now.toMSecsSinceEpoch() + by.count();
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        // The timer leaves the map and the time is set before its callback runs, so the callback
        // may add or cancel timers. With a 100 ms repeat, advance(250) fires at 100 and 200,
        // leaves 300 pending and ends at 250.
        auto node = m_timers.extract(m_timers.begin());
        m_now = QDateTime::fromMSecsSinceEpoch(node.key().first);
        node.mapped()();
    }
    m_now = QDateTime::fromMSecsSinceEpoch(target);
}

} // namespace mirelune

#include "clock.moc"
