#pragma once

#include "InputDeviceMonitor.h"

#include <QObject>

#include <memory>

class PulseConnection;

// Follows the default source of the PulseAudio server and whether any client records from
// it (its state is RUNNING). A device identifier is the source index plus one, as 0 means
// "no device". Main thread.
class PulseInputDeviceMonitor final : public InputDeviceMonitor {
  public:
    PulseInputDeviceMonitor();
    ~PulseInputDeviceMonitor() override;

    std::uint32_t defaultInputDevice() override;
    bool isDeviceRunning(std::uint32_t device) override;
    Installation listenForRunningChanges(std::uint32_t device,
                                         std::function<void()> onChange) override;
    std::unique_ptr<InputDeviceListener>
    listenForDefaultDeviceChanges(std::function<void()> onChange) override;

    struct Watches;

  private:
    std::shared_ptr<PulseConnection> connection();

    QObject m_mainThreadContext;
    std::shared_ptr<Watches> m_watches;
    std::shared_ptr<PulseConnection> m_connection;
};
