#pragma once

#include "BackOff.h"
#include "Clock.h"
#include "InputDeviceMonitor.h"

#include <QObject>

#include <chrono>
#include <memory>

class PulseConnection;

// Follows the default source of the PulseAudio server and whether any client records from
// it (its state is RUNNING). A device identifier is the source index plus one, as 0 means
// "no device". While anyone listens and the server is away (restarted, upgraded), the
// listeners hear "no device", and the monitor connects again with back-off, through the
// clock, never starting a server itself; once back, the listeners hear what changed. Those
// timed attempts run on a worker thread, as a server that accepts but never answers would
// hold the caller for seconds; meanwhile the monitor answers as without a server.
// Main thread.
//
// Lifetime, one rule: the monitor outlives every callback, so callbacks use it and its
// watches directly. Its destructor first ends those that come from other threads: it
// closes the hand-off (an attempt still running on a worker then drops its connection)
// and drops the connection (the server's thread calls nothing after that). Calls posted
// to the main thread go to m_mainThreadContext, and timers are members: both die with it.
// Listeners, which may outlive the monitor, hold the watches weakly.
class PulseInputDeviceMonitor final : public InputDeviceMonitor {
  public:
    static constexpr std::chrono::milliseconds firstReconnectDelay{500};
    static constexpr std::chrono::milliseconds longestReconnectDelay{30000};

    explicit PulseInputDeviceMonitor(Clock &clock);
    ~PulseInputDeviceMonitor() override;

    std::uint32_t defaultInputDevice() override;
    bool isDeviceRunning(std::uint32_t device) override;
    Installation listenForRunningChanges(std::uint32_t device,
                                         std::function<void()> onChange) override;
    std::unique_ptr<InputDeviceListener>
    listenForDefaultDeviceChanges(std::function<void()> onChange) override;

    struct Watches;
    struct Handoff;

  private:
    // The live connection, made anew when there is none and no timed attempt is due or
    // under way; null when the server is away. Listeners hear what changed while there
    // was none.
    std::shared_ptr<PulseConnection> connection();
    void serverLost();
    void scheduleReconnect();
    // A reconnect is waiting for its pause or running on a worker.
    bool attemptPending() const { return m_reconnectTimer || m_isReconnecting; }
    // Connects on a worker thread; the outcome comes back to connected().
    void reconnect();
    // Takes a fresh connection (null when the attempt failed) into use, or retries later.
    void connected(std::shared_ptr<PulseConnection> fresh);
    // Watches a fresh connection; false when it has died already.
    bool install(const std::shared_ptr<PulseConnection> &fresh);
    // Tells the listeners what changed while the server was away.
    void reconcile();

    Clock &m_clock;
    QObject m_mainThreadContext;
    std::shared_ptr<Watches> m_watches;
    std::shared_ptr<Handoff> m_handoff;
    std::shared_ptr<PulseConnection> m_connection;
    TimerHandle m_reconnectTimer;
    bool m_isReconnecting = false; // an attempt runs on a worker thread
    BackOff m_reconnectPause{firstReconnectDelay, longestReconnectDelay};
};
