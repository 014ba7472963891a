#pragma once

#include "Clock.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Children that run side by side under one deadline, with no standard input or output.
// The first one to fail ends the others; the deadline ends them all.
class ProcessGroup final {
  public:
    struct Failure {
        int status;   // the exit status; -1 when a signal stopped it
        QString text; // its standard error, or what stopped it
    };

    ProcessGroup(Clock &clock, std::chrono::milliseconds timeout);
    ~ProcessGroup();

    ProcessGroup(const ProcessGroup &) = delete;
    ProcessGroup &operator=(const ProcessGroup &) = delete;

    // Throws std::system_error when the program cannot be started.
    void start(const QString &program, const QStringList &arguments);

    // Resumes once every child started so far has ended; then hasTimedOut() and failure()
    // tell why, if they did not all succeed.
    QCoro::Task<void> waitForAll();

    std::chrono::milliseconds timeout() const { return m_timeout; }
    bool hasTimedOut() const { return m_hasTimedOut; }
    // The first child to fail, when that was before the deadline.
    const std::optional<Failure> &failure() const { return m_failure; }

  private:
    void onFinished(QProcess &process);
    void killAll();

    std::chrono::milliseconds m_timeout;
    bool m_hasTimedOut = false;
    std::optional<Failure> m_failure;
    TimerHandle m_deadline;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
