/*
 * Implements Clock from the system: UTC wall time, steady-clock time, and timers backed by QTimer.
 * Each startTimer creates a QtClockTimer that starts at once, and destroying the returned handle
 * stops it.
 */
#include "SystemClock.h"

#include <QPointer>
#include <QTimer>

namespace {

class QtClockTimer final : public ClockTimer {
  public:
    QtClockTimer(std::chrono::milliseconds interval, bool repeating,
                 std::function<void()> onTimeout)
        : m_timer(new QTimer) {
        // PreciseTimer asks Qt for millisecond accuracy instead of coarse, coalesced firing.
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setSingleShot(!repeating);
        m_timer->setInterval(interval);
        // The timer is the connection's context, so the callback runs on the timer's thread and
        // the connection goes away with the timer.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(onTimeout));
        m_timer->start();
    }

    ~QtClockTimer() override {
        // May run inside the timer's own timeout: let the event loop delete it.
        if (m_timer) {
            m_timer->stop();
            m_timer->disconnect();
            m_timer->deleteLater();
        }
    }

  private:
    // QPointer turns null if the QTimer is deleted elsewhere, and the destructor then skips it.
    QPointer<QTimer> m_timer;
};

} // namespace

SystemClock &SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const {
    return std::chrono::steady_clock::now();
}

TimerHandle SystemClock::startTimer(std::chrono::milliseconds interval, bool repeating,
                                    std::function<void()> onTimeout) {
    return std::make_unique<QtClockTimer>(interval, repeating, std::move(onTimeout));
}
