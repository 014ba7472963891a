#pragma once

#include "Clock.h"

#include <map>
#include <memory>

// A clock that moves only when a test advances it. Due timers fire in order of their
// due time (then of their creation), each seeing now() at its own due time.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1772719620, Qt::UTC));

    QDateTime now() const override;
    // Moves only with advance(); setNow() steps the wall clock alone.
    std::chrono::steady_clock::time_point monotonicNow() const override;
    TimerHandle startTimer(std::chrono::milliseconds interval, bool repeating,
                           std::function<void()> onTimeout) override;

    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime &now);
    int pendingTimerCount() const;
    // Time left until the earliest pending timer fires; absent when none is pending.
    std::optional<std::chrono::milliseconds> untilNextTimer() const;

  private:
    struct Entry {
        qint64 dueMs;
        std::chrono::milliseconds interval;
        bool repeating;
        std::shared_ptr<std::function<void()>> callback;
    };
    struct State {
        std::map<int, Entry> timers;
        int nextId = 1;
    };
    class Timer;

    std::optional<int> nextDue(qint64 limitMs) const;

    QDateTime m_start;
    qint64 m_elapsedMs = 0;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
