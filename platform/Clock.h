#pragma once

#include "Cancellation.h"

#include <QDateTime>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

// A running timer; destroying it stops it. Safe to destroy from inside its own callback.
class ClockTimer {
  public:
    virtual ~ClockTimer() = default;
};
using TimerHandle = std::unique_ptr<ClockTimer>;

// Every wait of the system goes through a Clock, so tests can drive time by hand.
// Timers fire on the thread that owns the clock (the GUI thread).
class Clock {
  public:
    class SleepAwaiter;

    virtual ~Clock() = default;

    // Always in UTC: Qt's local-time values would shift if the time zone changed.
    virtual QDateTime now() const = 0;

    // Never steps with the wall clock; measure elapsed time between two of these.
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;

    [[nodiscard]] virtual TimerHandle startTimer(std::chrono::milliseconds interval, bool repeating,
                                                 std::function<void()> onTimeout) = 0;

    [[nodiscard]] TimerHandle singleShot(std::chrono::milliseconds delay,
                                         std::function<void()> onTimeout) {
        return startTimer(delay, false, std::move(onTimeout));
    }

    [[nodiscard]] TimerHandle repeating(std::chrono::milliseconds interval,
                                        std::function<void()> onTick) {
        return startTimer(interval, true, std::move(onTick));
    }

    // `co_await clock.sleep(d, token)` resumes after `d`, or at once when `token` is
    // cancelled; it yields true when the whole time passed, false when cancelled.
    [[nodiscard]] SleepAwaiter sleep(std::chrono::milliseconds duration,
                                     CancellationToken token = {});
};

class Clock::SleepAwaiter final {
  public:
    SleepAwaiter(Clock &clock, std::chrono::milliseconds duration, CancellationToken token)
        : m_clock(clock)
        , m_duration(duration)
        , m_token(std::move(token)) {}

    bool await_ready() const noexcept { return m_token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle) {
        m_registration = m_token.onCancel([this, handle] { finish(handle); });
        if (!m_finished)
            m_timer = m_clock.singleShot(m_duration, [this, handle] {
                m_sleptFully = true;
                finish(handle);
            });
    }

    bool await_resume() const noexcept { return m_sleptFully; }

  private:
    void finish(std::coroutine_handle<> handle) {
        if (m_finished)
            return;
        m_finished = true;
        handle.resume();
    }

    Clock &m_clock;
    std::chrono::milliseconds m_duration;
    CancellationToken m_token;
    CancellationToken::Registration m_registration;
    TimerHandle m_timer;
    bool m_finished = false;
    bool m_sleptFully = false;
};

inline Clock::SleepAwaiter Clock::sleep(std::chrono::milliseconds duration,
                                        CancellationToken token) {
    return SleepAwaiter(*this, duration, std::move(token));
}
