/*
 * A fake input-device monitor whose state is plain public fields that tests may set directly
 * without notifying anyone. setRunning and setDefaultDevice change the same fields and also call
 * the registered callbacks.
 */
#pragma once

#include "InputDeviceMonitor.h"

#include <map>
#include <memory>
#include <set>

// Input devices in memory; tests switch devices in and out of use and change the default.
class FakeInputDeviceMonitor final : public InputDeviceMonitor {
  public:
    // Reads the public field directly, so a test's direct assignment takes effect without any
    // notification.
    std::uint32_t defaultInputDevice() override { return defaultDevice; }
    bool isDeviceRunning(std::uint32_t device) override { return runningDevices.count(device) > 0; }
    Installation listenForRunningChanges(std::uint32_t device,
                                         std::function<void()> onChange) override;
    std::unique_ptr<InputDeviceListener>
    listenForDefaultDeviceChanges(std::function<void()> onChange) override;

    void setRunning(std::uint32_t device, bool running);
    void setDefaultDevice(std::uint32_t device);
    int runningListenerCount(std::uint32_t device) const;
    int defaultDeviceListenerCount() const;

    std::uint32_t defaultDevice = 7;
    std::set<std::uint32_t> runningDevices;
    int runningListenerFailureStatus = 0; // non-zero: installing fails with it

  private:
    class Listener;
    struct Watch {
        std::uint32_t device;
        std::function<void()> onChange;
    };
    // One nextId serves both maps, so a listener's id alone identifies its entry.
    struct Watches {
        std::map<int, Watch> running;
        std::map<int, std::function<void()>> defaults;
        int nextId = 1;
    };
    // Shared, so Listener handles can hold weak pointers and detect that the monitor is gone.
    std::shared_ptr<Watches> m_watches = std::make_shared<Watches>();
};
