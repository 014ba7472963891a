/*
 * Tests DeadlineWait, which blocks until its finisher is called or the clock passes a deadline.
 * wait() returns whether the answer came in time. Answers and clock advances are posted to the Qt
 * event loop, so they only happen while wait() is processing events. A finisher copy may outlive
 * the wait and be called late.
 */
#include "DeadlineWait.h"
#include "ManualClock.h"

#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Answers and the passing of time come one main-loop turn later, in the order asked,
// and never once `scope` is gone.
void later(QObject &scope, std::function<void()> action) {
    // With scope as the context object, Qt drops the posted call if scope is destroyed first. The
    // zero delay defers it to a later event-loop turn.
    QTimer::singleShot(0, &scope, std::move(action));
}

TEST(DeadlineWait, EndsWithTheAnswerOrTheDeadline) {
    struct Case {
        const char *name;
        bool answersAtOnce;
        bool answersLater;
        bool isInTime;
    };
    const Case cases[] = {
        {"an answer given before the wait", true, false, true},
        {"an answer while waiting", false, true, true},
        {"no answer", false, false, false},
    };
    for (const Case &c : cases) {
        QObject scope;
        ManualClock clock;
        DeadlineWait wait(clock, 3s);
        if (c.answersAtOnce)
            wait.finisher()();
        if (c.answersLater)
            later(scope, wait.finisher());
        // Posted after any later answer, so an answer while waiting arrives before the deadline is
        // reached.
        later(scope, [&clock] { clock.advance(3s); });
        const QDateTime start = clock.now();
        EXPECT_EQ(wait.wait(), c.isInTime) << c.name;
        if (c.answersAtOnce) {
            EXPECT_EQ(clock.now(), start) << "an answer given already is not waited for";
        }
    }
}

TEST(DeadlineWait, AnAnswerAfterTheDeadlineChangesNothing) {
    QObject scope;
    ManualClock clock;
    std::function<void()> finish;
    {
        DeadlineWait wait(clock, 3s);
        finish = wait.finisher();
        later(scope, [&clock] { clock.advance(3s); });
        EXPECT_FALSE(wait.wait());
        // A late answer leaves the result false. Calling the finisher after the wait is destroyed
        // must also do nothing harmful.
        finish();
        EXPECT_FALSE(wait.wait());
    }
    finish(); // the waiter is gone
}

} // namespace
