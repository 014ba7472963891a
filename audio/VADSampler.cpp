/*
 * Watches whether the default input device is running, and calls its callback once the device has
 * stayed running for activationDelay. start installs a running listener on the current default
 * device and a listener for default-device changes. Each running change starts or cancels a
 * cancellable delayed check, and a default-device change moves the running listener to the new
 * device. When a check finds the device still running, the sampler stops itself, removing both
 * listeners, before calling the callback, so it fires at most once per start.
 */
#include "VADSampler.h"

#include "Log.h"

#include <QPointer>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("VAD"));
    return instance;
}

} // namespace

VADSampler::VADSampler(InputDeviceMonitor &monitor, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_clock(clock) {}

VADSampler::~VADSampler() {
    stop();
}

void VADSampler::start() {
    if (m_isRunning)
        return;
    m_isRunning = true;
    const std::uint32_t device = m_monitor.defaultInputDevice();
    if (device == 0) {
        logger().error("VAD: No default input device found");
        return;
    }
    m_currentInputDeviceID = device;
    installRunningListener(device);
    installDefaultDeviceListener();
    if (m_monitor.isDeviceRunning(device)) {
        logger().info("VAD: Mic already active on start — scheduling activation");
        scheduleActivation();
    }
    logger().info("VAD started — monitoring mic activity on device %u", {device});
}

void VADSampler::stop() {
    if (!m_isRunning)
        return;
    m_isRunning = false;
    cancelActivation();
    removeRunningListener();
    removeDefaultDeviceListener();
    m_currentInputDeviceID = 0;
    logger().info("VAD stopped");
}

void VADSampler::installRunningListener(std::uint32_t deviceID) {
    removeRunningListener();
    QPointer<VADSampler> self(this);
    // The callback holds a QPointer, so a change reported after the sampler is destroyed does
    // nothing.
    auto installation = m_monitor.listenForRunningChanges(deviceID, [self] {
        if (self)
            self->handleRunningChanged();
    });
    // On failure the status is logged and no running listener remains, since the old one was
    // removed first.
    if (!installation.listener) {
        logger().error("VAD: Failed to install running listener: %d", {installation.status});
        return;
    }
    m_runningListener = std::move(installation.listener);
}

void VADSampler::removeRunningListener() {
    m_runningListener.reset();
}

void VADSampler::installDefaultDeviceListener() {
    QPointer<VADSampler> self(this);
    m_defaultDeviceListener = m_monitor.listenForDefaultDeviceChanges([self] {
        if (self)
            self->handleDefaultDeviceChanged();
    });
}

void VADSampler::removeDefaultDeviceListener() {
    m_defaultDeviceListener.reset();
}

void VADSampler::handleRunningChanged() {
    if (!m_isRunning)
        return;
    const bool running = m_monitor.isDeviceRunning(m_currentInputDeviceID);
    logger().info("VAD: Mic device running changed → %{bool}d", {running});
    if (running)
        scheduleActivation();
    else
        cancelActivation();
}

void VADSampler::handleDefaultDeviceChanged() {
    if (!m_isRunning)
        return;
    const std::uint32_t device = m_monitor.defaultInputDevice();
    if (device == m_currentInputDeviceID)
        return;
    logger().info("VAD: Default input device changed → %u", {device});
    removeRunningListener();
    m_currentInputDeviceID = device;
    // A default device of 0 leaves no running listener until a nonzero device is reported.
    if (device != 0)
        installRunningListener(device);
}

void VADSampler::scheduleActivation() {
    // Each new running report restarts the delay from zero.
    cancelActivation();
    m_activation.emplace();
    confirmActivation(m_activation->token());
}

void VADSampler::cancelActivation() {
    if (!m_activation)
        return;
    // Reset first: the cancelled task resumes at once and must find no pending activation.
    CancellationSource source = std::move(*m_activation);
    m_activation.reset();
    source.cancel();
}

QCoro::Task<void> VADSampler::confirmActivation(CancellationToken token) {
    QPointer<VADSampler> self(this);
    co_await m_clock.sleep(activationDelay, token);
    // The token still reports a cancel whose source was already reset; self guards against a
    // sampler destroyed during the sleep.
    if (!self || !self->m_isRunning || token.isCancelled())
        co_return;
    // The wait is over, so the source is dropped and a later cancelActivation has nothing to
    // cancel.
    m_activation.reset();
    if (m_monitor.isDeviceRunning(m_currentInputDeviceID)) {
        logger().info("VAD: Mic confirmed active for %fs — triggering",
                      {std::chrono::duration<double>(activationDelay).count()});
        stop();
        if (m_onVoiceDetected)
            m_onVoiceDetected();
    } else {
        logger().info("VAD: Mic no longer active after delay — ignoring");
    }
}
