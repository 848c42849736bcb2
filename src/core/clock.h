#pragma once

#include <QDateTime>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace mirelune {

class TimerHandle;

// The source of "now" and of timers. Everything that waits goes through it so that tests can move time
// forward instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    // Fires once after `delay` unless the returned handle is dropped or cancelled first.
    virtual TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    // Fires every `interval` until the handle is dropped or cancelled.
    TimerHandle repeating(std::chrono::milliseconds interval, std::function<void()> callback);
    // Completes after `delay`. The clock must outlive the wait.
    QCoro::Task<> sleep(std::chrono::milliseconds delay);
};

// Owns one scheduled callback; dropping it cancels the callback.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    TimerHandle(TimerHandle &&other) noexcept : m_cancel(std::exchange(other.m_cancel, nullptr)) {}
    TimerHandle &operator=(TimerHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    TimerHandle(const TimerHandle &) = delete;
    TimerHandle &operator=(const TimerHandle &) = delete;
    ~TimerHandle() { cancel(); }

    void cancel()
    {
        if (auto c = std::exchange(m_cancel, nullptr))
            c();
    }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

// Wall time and Qt timers on the event loop.
class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
};

// A clock for tests: time moves only when `advance` is called, firing due timers in order.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));

    QDateTime now() const override { return m_now; }
    TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;

    // Moves time forward, running every timer that falls due on the way (including ones scheduled meanwhile).
    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime &now) { m_now = now; }
    int pendingTimers() const { return static_cast<int>(m_timers.size()); }

private:
    QDateTime m_now;
    quint64 m_nextId = 0;
    // ordered by (due time, creation order)
    std::map<std::pair<qint64, quint64>, std::function<void()>> m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mirelune
