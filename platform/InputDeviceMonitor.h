#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// A watch on the default input device; destroying it removes it.
class InputDeviceListener {
  public:
    virtual ~InputDeviceListener() = default;
};

// Whether the default input device is in use by any client of the system. Device
// identifiers are never 0; 0 means "no device". Main thread only; listeners are called
// on the main thread.
class InputDeviceMonitor {
  public:
    struct Installation {
        std::unique_ptr<InputDeviceListener> listener; // absent when it failed
        int status = 0;                                // why it failed
    };

    virtual ~InputDeviceMonitor() = default;

    // 0 when there is none or it cannot be read.
    virtual std::uint32_t defaultInputDevice() = 0;
    // False when the state cannot be read.
    virtual bool isDeviceRunning(std::uint32_t device) = 0;

    virtual Installation listenForRunningChanges(std::uint32_t device,
                                                 std::function<void()> onChange) = 0;
    virtual std::unique_ptr<InputDeviceListener>
    listenForDefaultDeviceChanges(std::function<void()> onChange) = 0;
};
