#pragma once

#include "Clock.h"

#include <chrono>
#include <functional>
#include <memory>

// Waits on the calling thread, in a local event loop, for the answer to something started
// asynchronously, at most `timeout` on `clock` from construction. The finisher may be
// called before the wait begins (an answer given at once), and after the deadline or the
// end of this object (a late answer, which is ignored).
class DeadlineWait final {
  public:
    DeadlineWait(Clock &clock, std::chrono::milliseconds timeout);
    ~DeadlineWait();
    DeadlineWait(const DeadlineWait &) = delete;
    DeadlineWait &operator=(const DeadlineWait &) = delete;

    std::function<void()> finisher() const;
    // True when the finisher was called before the deadline.
    bool wait();

  private:
    struct State;
    std::shared_ptr<State> m_state;
    TimerHandle m_deadline;
};
