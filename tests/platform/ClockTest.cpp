/*
 * Exercises ManualClock, a clock that moves only when the test calls advance or setNow. Timers are
 * created through handles that own them. During advance, due timers fire in the order of their due
 * times, and now() reads each timer's own due time while it runs. Dropping a handle, even from
 * inside its own callback, stops the timer. The last test drives Clock::sleep from a coroutine: it
 * yields true after its full time, or false at once on cancellation.
 */
#include "ManualClock.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(ManualClock, FiresDueTimersInOrderAtTheirOwnTime) {
    ManualClock clock;
    const QDateTime start = clock.now();
    QStringList fired;
    // Registered before the earlier timer, so the firing order shown below follows due time, not
    // registration order.
    auto late = clock.singleShot(
        300ms, [&] { fired << QString("late@%1").arg(start.msecsTo(clock.now())); });
    auto early = clock.singleShot(
        100ms, [&] { fired << QString("early@%1").arg(start.msecsTo(clock.now())); });
    int ticks = 0;
    auto tick = clock.repeating(100ms, [&] { ++ticks; });

    // After 250 ms the repeating timer has fired at 100 and 200, and the late timer is still 50 ms
    // away.
    clock.advance(250ms);
    EXPECT_EQ(fired, QStringList{"early@100"});
    EXPECT_EQ(ticks, 2);
    clock.advance(50ms);
    EXPECT_EQ(fired, (QStringList{"early@100", "late@300"}));
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(start.msecsTo(clock.now()), 300);
}

TEST(ManualClock, MonotonicTimeMovesOnlyWithAdvance) {
    ManualClock clock;
    const auto start = clock.monotonicNow();
    const QDateTime wall = clock.now();
    // Steps the wall clock back an hour without passing any time.
    clock.setNow(wall.addSecs(-3600));
    EXPECT_EQ(clock.monotonicNow(), start) << "a wall-clock step leaves it alone";
    clock.advance(1500ms);
    EXPECT_EQ(clock.monotonicNow() - start, 1500ms);
    EXPECT_EQ(clock.now(), wall.addSecs(-3600).addMSecs(1500));
}

TEST(ManualClock, DroppedTimerNeverFires) {
    ManualClock clock;
    bool fired = false;
    auto timer = clock.singleShot(10ms, [&] { fired = true; });
    timer.reset();
    clock.advance(1s);
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock.pendingTimerCount(), 0);
}

TEST(ManualClock, TimerMayDropItselfWhileFiring) {
    ManualClock clock;
    int ticks = 0;
    TimerHandle timer;
    // Resetting the handle inside its own callback stops the repeats: ten would fall due in 100
    // ms, but only two run.
    timer = clock.repeating(10ms, [&] {
        if (++ticks == 2)
            timer.reset();
    });
    clock.advance(100ms);
    EXPECT_EQ(ticks, 2);
}

QCoro::Task<void> sleeper(Clock &clock, CancellationToken token, std::optional<bool> &result) {
    result = co_await clock.sleep(5s, token);
}

TEST(ClockSleep, EndsAfterItsTimeOrAtOnceWhenCancelled) {
    ManualClock clock;
    CancellationSource untouched;
    std::optional<bool> full;
    // The coroutine runs up to its co_await at once, so the result stays empty until the clock
    // reaches 5 s.
    auto fullTask = sleeper(clock, untouched.token(), full);
    clock.advance(4999ms);
    EXPECT_FALSE(full.has_value());
    clock.advance(1ms);
    EXPECT_EQ(full, true);

    CancellationSource cancelled;
    std::optional<bool> early;
    auto earlyTask = sleeper(clock, cancelled.token(), early);
    clock.advance(1s);
    // Cancelling ends the sleep at once with false and removes its timer, 4 s before it was due.
    cancelled.cancel();
    EXPECT_EQ(early, false);
    EXPECT_EQ(clock.pendingTimerCount(), 0);

    std::optional<bool> never;
    auto neverTask = sleeper(clock, cancelled.token(), never);
    EXPECT_EQ(never, false) << "an already cancelled token does not sleep";
}

} // namespace
