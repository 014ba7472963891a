/*
 * Keeps simulated time as an elapsed millisecond count added to a start QDateTime. Timers live in
 * a State that each handle reaches through a weak_ptr, so dropping a handle removes its entry
 * while the clock lives and does nothing after. advance() fires due timers one at a time, setting
 * the count to each one's due time before its callback runs.
 */
#include "ManualClock.h"

#include <limits>

class ManualClock::Timer final : public ClockTimer {
  public:
    Timer(std::weak_ptr<State> state, int id)
        : m_state(std::move(state))
        , m_id(id) {}
    ~Timer() override {
        // If the clock is gone the lock fails and nothing is erased.
        if (auto state = m_state.lock())
            state->timers.erase(m_id);
    }

  private:
    std::weak_ptr<State> m_state;
    int m_id;
};

ManualClock::ManualClock(QDateTime start)
    : m_start(std::move(start)) {}

QDateTime ManualClock::now() const {
    return m_start.addMSecs(m_elapsedMs);
}

std::chrono::steady_clock::time_point ManualClock::monotonicNow() const {
    // Counts elapsed time alone from the steady clock's epoch, so setNow() never moves it.
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_elapsedMs));
}

TimerHandle ManualClock::startTimer(std::chrono::milliseconds interval, bool repeating,
                                    std::function<void()> onTimeout) {
    const int id = m_state->nextId++;
    m_state->timers.emplace(id,
                            Entry{m_elapsedMs + interval.count(), interval, repeating,
                                  std::make_shared<std::function<void()>>(std::move(onTimeout))});
    return std::make_unique<Timer>(m_state, id);
}

std::optional<int> ManualClock::nextDue(qint64 limitMs) const {
    std::optional<int> best;
    for (const auto &[id, entry] : m_state->timers) {
        if (entry.dueMs > limitMs)
            continue;
        // Strict < keeps the first of equal due times, and the map iterates by id, so ties go to
        // the timer created first.
        if (!best || entry.dueMs < m_state->timers.at(*best).dueMs)
            best = id;
    }
    return best;
}

void ManualClock::advance(std::chrono::milliseconds by) {
    const qint64 target = m_elapsedMs + by.count();
    // Searched again after each callback, since a callback may start, drop or reschedule timers.
    while (const auto id = nextDue(target)) {
        Entry &entry = m_state->timers.at(*id);
        m_elapsedMs = std::max(m_elapsedMs, entry.dueMs);
        const auto callback = entry.callback; // keeps it alive if the timer is dropped
        if (entry.repeating)
            entry.dueMs += std::max<qint64>(1, entry.interval.count());
        else
            m_state->timers.erase(*id);
        (*callback)();
    }
    m_elapsedMs = target;
}

void ManualClock::setNow(const QDateTime &now) {
    // Shifts the start so now() equals `now` at the current elapsed count, leaving timers and
    // monotonicNow() untouched.
    m_start = now.addMSecs(-m_elapsedMs);
}

int ManualClock::pendingTimerCount() const {
    return static_cast<int>(m_state->timers.size());
}

std::optional<std::chrono::milliseconds> ManualClock::untilNextTimer() const {
    const auto id = nextDue(std::numeric_limits<qint64>::max());
    if (!id)
        return std::nullopt;
    // Clamped at 0 in case the due time is already past.
    return std::chrono::milliseconds(
        std::max<qint64>(0, m_state->timers.at(*id).dueMs - m_elapsedMs));
}
