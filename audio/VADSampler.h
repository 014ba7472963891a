#pragma once

#include "Cancellation.h"
#include "Clock.h"
#include "InputDeviceMonitor.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Reports voice activity once the default input device has been in use by some client
// of the system for three seconds, as when a call application opens the microphone.
// It stops itself after reporting. Main thread.
class VADSampler final : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds activationDelay{3000};

    VADSampler(InputDeviceMonitor &monitor, Clock &clock, QObject *parent = nullptr);
    ~VADSampler() override;

    void start();
    void stop();
    void setOnVoiceDetected(std::function<void()> callback) {
        m_onVoiceDetected = std::move(callback);
    }

    bool isRunning() const { return m_isRunning; }
    bool listenerInstalled() const { return m_runningListener != nullptr; }
    std::uint32_t currentInputDeviceID() const { return m_currentInputDeviceID; }
    bool hasPendingActivation() const { return m_activation.has_value(); }

  private:
    void installRunningListener(std::uint32_t deviceID);
    void removeRunningListener();
    void installDefaultDeviceListener();
    void removeDefaultDeviceListener();
    void handleRunningChanged();
    void handleDefaultDeviceChanged();
    void scheduleActivation();
    void cancelActivation();
    QCoro::Task<void> confirmActivation(CancellationToken token);

    InputDeviceMonitor &m_monitor;
    Clock &m_clock;
    bool m_isRunning = false;
    std::uint32_t m_currentInputDeviceID = 0;
    std::optional<CancellationSource> m_activation;
    std::function<void()> m_onVoiceDetected;
    std::unique_ptr<InputDeviceListener> m_runningListener;
    std::unique_ptr<InputDeviceListener> m_defaultDeviceListener;
};
