/*
 * The wait, its deadline timer and every finisher share one state; finishers hold it weakly, so a
 * call after destruction does nothing, and whichever of finisher or deadline comes first sets its
 * flag and quits the loop.
 */
#include "DeadlineWait.h"

#include <QEventLoop>

struct DeadlineWait::State {
    QEventLoop loop;
    bool isFinished = false;
    bool isOverdue = false;
};

DeadlineWait::DeadlineWait(Clock &clock, std::chrono::milliseconds timeout)
    : m_state(std::make_shared<State>())
    , m_deadline(clock.singleShot(timeout, [state = m_state.get()] {
        state->isOverdue = true;
        state->loop.quit();
    })) {}

DeadlineWait::~DeadlineWait() = default;

std::function<void()> DeadlineWait::finisher() const {
    return [weak = std::weak_ptr<State>(m_state)] {
        // After the deadline a finisher no longer counts, so wait keeps reporting false.
        if (const auto state = weak.lock(); state && !state->isOverdue) {
            state->isFinished = true;
            state->loop.quit();
        }
    };
}

bool DeadlineWait::wait() {
    // Skips the loop when already decided, since a quit called before exec does not end a later
    // exec.
    if (!m_state->isFinished && !m_state->isOverdue)
        m_state->loop.exec();
    return m_state->isFinished;
}
