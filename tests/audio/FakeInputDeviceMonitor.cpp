/*
 * Fake input-device monitor that keeps its listeners' callbacks in a Watches block shared with
 * every Listener handle. Each install takes an id from one counter and stores the callback in the
 * running or defaults map. The handle erases that id when destroyed. Handles hold only a weak
 * pointer, so a handle that outlives the monitor removes nothing. setRunning and setDefaultDevice
 * update the public state first and then call the matching callbacks.
 */
#include "FakeInputDeviceMonitor.h"

#include <vector>

class FakeInputDeviceMonitor::Listener final : public InputDeviceListener {
  public:
    Listener(std::weak_ptr<Watches> watches, int id)
        : m_watches(std::move(watches))
        , m_id(id) {}
    // Ids are unique across both maps, so at most one of the two erases removes anything.
    ~Listener() override {
        if (auto watches = m_watches.lock()) {
            watches->running.erase(m_id);
            watches->defaults.erase(m_id);
        }
    }

  private:
    std::weak_ptr<Watches> m_watches;
    int m_id;
};

InputDeviceMonitor::Installation
FakeInputDeviceMonitor::listenForRunningChanges(std::uint32_t device,
                                                std::function<void()> onChange) {
    // On a simulated failure, nothing is registered and no id is used up.
    if (runningListenerFailureStatus != 0)
        return {nullptr, runningListenerFailureStatus};
    const int id = m_watches->nextId++;
    m_watches->running.emplace(id, Watch{device, std::move(onChange)});
    return {std::make_unique<Listener>(m_watches, id), 0};
}

std::unique_ptr<InputDeviceListener>
FakeInputDeviceMonitor::listenForDefaultDeviceChanges(std::function<void()> onChange) {
    const int id = m_watches->nextId++;
    m_watches->defaults.emplace(id, std::move(onChange));
    return std::make_unique<Listener>(m_watches, id);
}

void FakeInputDeviceMonitor::setRunning(std::uint32_t device, bool running) {
    if (running)
        runningDevices.insert(device);
    else
        runningDevices.erase(device);
    // Callbacks are copied before any is called, so a callback that destroys a listener does not
    // disturb the map being walked.
    std::vector<std::function<void()>> callbacks;
    for (const auto &[id, watch] : m_watches->running)
        if (watch.device == device)
            callbacks.push_back(watch.onChange);
    for (const auto &callback : callbacks)
        callback();
}

void FakeInputDeviceMonitor::setDefaultDevice(std::uint32_t device) {
    // Set before the callbacks run, so they read the new default through defaultInputDevice().
    defaultDevice = device;
    std::vector<std::function<void()>> callbacks;
    for (const auto &[id, callback] : m_watches->defaults)
        callbacks.push_back(callback);
    for (const auto &callback : callbacks)
        callback();
}

int FakeInputDeviceMonitor::runningListenerCount(std::uint32_t device) const {
    int count = 0;
    for (const auto &[id, watch] : m_watches->running)
        count += watch.device == device ? 1 : 0;
    return count;
}

int FakeInputDeviceMonitor::defaultDeviceListenerCount() const {
    return static_cast<int>(m_watches->defaults.size());
}
