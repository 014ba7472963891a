#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP end the application through its normal quit sequence. The
// handler only writes to a pipe (all a signal handler may safely do); the GUI thread
// reads it and quits from the event loop.
class TerminationSignals final : public QObject {
    Q_OBJECT

  public:
    explicit TerminationSignals(std::function<void()> quit, QObject *parent = nullptr);
    ~TerminationSignals() override;

  private:
    void drain();

    std::function<void()> m_quit;
    QSocketNotifier *m_notifier = nullptr;
};
