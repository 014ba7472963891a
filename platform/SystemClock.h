#pragma once

#include "Clock.h"

// Wall time from the system, waits on monotonic Qt timers.
class SystemClock final : public Clock {
  public:
    static SystemClock &shared();

    QDateTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    TimerHandle startTimer(std::chrono::milliseconds interval, bool repeating,
                           std::function<void()> onTimeout) override;
};
