/*
 * Runs auto mode as a state machine: disabled; listening while the voice sampler waits; recording
 * once it reports voice; then a cooldown before listening again. A recording writes to a private
 * temporary file. Three stoppers share the one entry point stopAutoRecording: the silence detector
 * fed by a monitoring coroutine, an optional max-duration sleep, and the capture ending by itself.
 * Duration is counted by a one-second repeating timer on the services clock, so tests move it with
 * the manual clock. Recordings that are long enough go to a detached processing run holding its
 * own shared reference to the processing object.
 */
#include "AutoModeController.h"

#include "ErrorText.h"
#include "Log.h"
#include "PrivateTempDirectory.h"

#include <QFile>

using namespace std::chrono_literals;

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("AutoMode"));
    return instance;
}

// Nothing keeps the run but itself: disabling auto mode or a new recording never stops it.
QCoro::Task<void> runProcessing(std::shared_ptr<AutoModeProcessing> processing,
                                AutoModeProcessing::Recording recording,
                                QPointer<AutoModeController> controller) {
    // The signal is skipped when the controller is gone by the time processing ends.
    co_await processing->processAutoRecording(std::move(recording));
    if (controller)
        Q_EMIT controller->processingFinished();
}

} // namespace

AutoModeController::AutoModeController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_services(std::move(dependencies.services))
    , m_vad(dependencies.inputDevices, m_services.clock())
    , m_audioCaptureManager(dependencies.audioBackend)
    , m_calendarService(std::make_shared<CalendarService>(std::move(dependencies.calendarStore),
                                                          m_services.clock()))
    , m_processing(std::make_shared<AutoModeProcessing>(m_calendarService, m_services)) {
    // The state check in stopAutoRecording makes an end outside a recording do nothing.
    connect(&m_audioCaptureManager, &AudioCaptureManager::captureEndedByItself, this,
            [this] { stopAutoRecording(); });
}

AutoModeController::~AutoModeController() {
    // The lifetime token is cancelled first, so a pending cooldown wait ends without restarting
    // listening on a destroyed controller.
    m_lifetime.cancel();
    stopTasks();
}

void AutoModeController::enable() {
    if (m_state != State::disabled)
        return;
    // Without settings or keys the state stays disabled.
    if (!m_settings || !m_settings->hasRequiredKeys()) {
        logger().error("Cannot enable auto mode — no API key");
        return;
    }
    QPointer<AutoModeController> self(this);
    // The callback holds only a QPointer, so a voice report after destruction is dropped.
    m_vad.setOnVoiceDetected([self] {
        if (self)
            self->startAutoRecording();
    });
    startListening();
    logger().info("Auto mode enabled");
}

void AutoModeController::disable() {
    if (m_state == State::disabled)
        return;
    // The sampler stops first, so no voice report can start a new recording during teardown.
    m_vad.stop();
    stopTasks();
    // A running recording is discarded: capture stops and the temporary file is deleted, never
    // handed over. In cooldown, the state change alone keeps the pending wait from listening
    // again.
    if (m_state == State::recording) {
        if (m_audioCaptureManager.isCapturing())
            m_audioCaptureManager.stopCapture();
        cleanupTempAudio();
    }
    setState(State::disabled);
    setCurrentRecordingDuration(0);
    logger().info("Auto mode disabled");
}

QCoro::Task<void>
AutoModeController::processAutoRecording(AutoModeProcessing::Recording recording) {
    return m_processing->processAutoRecording(std::move(recording));
}

void AutoModeController::startListening() {
    setState(State::listening);
    m_vad.start();
}

void AutoModeController::startAutoRecording() {
    // Voice reports outside listening, such as during cooldown, are ignored.
    if (m_state != State::listening || !m_settings)
        return;
    logger().info("Voice detected — starting auto recording");
    m_settings->ensureSaveLocationExists();
    m_recordingStartDate = m_services.clock().now();
    const bool systemAudio = m_settings->systemAudioEnabled();
    try {
        // Auto recordings always go to a temporary file, whatever the keep-audio setting.
        m_tempAudioURL =
            PrivateTempDirectory::createRecordingFile(QStringLiteral("tallowmere_auto_"));
        const ChunkStream stream = m_audioCaptureManager.prepareAudioStream();
        QPointer<AutoModeController> self(this);
        m_audioCaptureManager.startCapture(systemAudio, systemAudio, m_tempAudioURL,
                                           [self](int channels) {
                                               if (self)
                                                   self->handleCaptureReady(channels);
                                           });
        setState(State::recording);
        setCurrentRecordingDuration(0);
        // Counts whole seconds by ticks of the services clock. This count, not wall time, later
        // decides whether the recording is long enough.
        m_timer = m_services.clock().repeating(1s, [self] {
            if (self)
                self->setCurrentRecordingDuration(self->m_currentRecordingDuration + 1);
        });
        startSilenceMonitor(stream);
    } catch (const std::exception &error) {
        // On failure the temporary file is removed and listening resumes; no max-duration timer is
        // started.
        logger().error("Auto recording failed to start: %{public}s", {ErrorText::ofCapture(error)});
        cleanupTempAudio();
        startListening();
        return;
    }
    startMaxDurationTimer(*m_settings);
    logger().info("Auto recording started — stereo: %{bool}d", {systemAudio});
}

void AutoModeController::handleCaptureReady(int channels) {
    // The actual count can differ from the one asked for. It is passed on at hand-over and given
    // to the silence detector.
    m_actualChannelCount = channels;
    m_silenceDetector.setChannels(channels);
    logger().info("Auto capture ready — actual channels: %ld", {channels});
}

void AutoModeController::startSilenceMonitor(ChunkStream stream) {
    m_silenceDetector.reset();
    m_silenceDetector.setSilenceTimeoutSeconds(silenceTimeoutSeconds);
    QPointer<AutoModeController> self(this);
    m_silenceDetector.setOnSilenceTimeout([self] {
        if (self)
            self->handleSilenceTimeout();
    });
    // A fresh cancellation source for each recording, cancelled by stopTasks. The monitoring task
    // is started without being awaited.
    m_silenceMonitor.emplace();
    monitorSilence(std::move(stream), m_silenceMonitor->token());
}

QCoro::Task<void> AutoModeController::monitorSilence(ChunkStream stream, CancellationToken token) {
    QPointer<AutoModeController> self(this);
    while (auto chunk = co_await stream.next(token)) {
        // Checked after each await, since the recording may have stopped or the controller gone
        // while suspended.
        if (token.isCancelled() || !self)
            co_return;
        m_silenceDetector.process(*chunk);
    }
}

void AutoModeController::handleSilenceTimeout() {
    if (m_state != State::recording)
        return;
    logger().info("Auto mode silence timeout — stopping recording");
    stopAutoRecording();
}

void AutoModeController::startMaxDurationTimer(const AppSettings &settings) {
    const int minutes = settings.autoModeMaxRecordingMinutes();
    // A limit below one minute means no limit. With 90, the task sleeps 90 minutes of clock time.
    if (minutes < 1)
        return;
    m_maxDuration.emplace();
    stopAtMaxDuration(minutes, m_maxDuration->token());
}

QCoro::Task<void> AutoModeController::stopAtMaxDuration(int minutes, CancellationToken token) {
    co_await m_services.clock().sleep(std::chrono::minutes(minutes), token);
    // Both checks keep a wake-up that comes after the recording already stopped from acting.
    if (token.isCancelled() || m_state != State::recording)
        co_return;
    logger().info("Auto mode max duration (%ldmin) reached — stopping", {minutes});
    stopAutoRecording();
}

void AutoModeController::stopAutoRecording() {
    if (m_state != State::recording)
        return;
    // Tasks stop first, so the silence or max-duration stopper cannot fire again for this
    // recording.
    stopTasks();
    if (m_audioCaptureManager.isCapturing())
        m_audioCaptureManager.stopCapture();
    const double duration = m_currentRecordingDuration;
    setCurrentRecordingDuration(0);
    // Example: 29 ticks is under 30 s, so the file is deleted, yet the controller still cools
    // down.
    if (duration < minimumRecordingSeconds) {
        logger().info("Auto recording too short (%.0fs) — discarding", {duration});
        cleanupTempAudio();
        enterCooldown();
        return;
    }
    // The hand-over carries the temporary path. Clearing it afterwards, without deleting it, keeps
    // cleanupTempAudio from removing a file the processing run now owns. The channel count returns
    // to 1 for the next capture.
    AutoModeProcessing::Recording recording = handOver();
    m_tempAudioURL.reset();
    m_actualChannelCount = 1;
    enterCooldown();
    // Started after entering cooldown and not awaited, so listening resumes while processing goes
    // on.
    runProcessing(m_processing, std::move(recording), QPointer<AutoModeController>(this));
}

AutoModeProcessing::Recording AutoModeController::handOver() const {
    // Without settings the keys stay empty and the save location absent, so the processing run
    // discards the recording. The date falls back to now when no start was recorded.
    AutoModeProcessing::Recording recording{
        .audioURL = m_audioCaptureManager.savedAudioURL(),
        .recordingDate = m_recordingStartDate.value_or(m_services.clock().now()),
        .openAIAPIKey = {},
        .assemblyAIAPIKey = {},
        .speechModels = {QStringLiteral("universal-2")},
        .speakerName = {},
        .saveLocation = std::nullopt,
        .tempAudioURL = m_tempAudioURL,
        .channelCount = m_actualChannelCount,
    };
    if (m_settings) {
        recording.openAIAPIKey = m_settings->openAIAPIKey();
        recording.assemblyAIAPIKey = m_settings->assemblyAIAPIKey();
        recording.speechModels = m_settings->speechModels();
        recording.speakerName = m_settings->speakerName();
        recording.saveLocation = m_settings->saveLocationURL().toLocalFile();
    }
    return recording;
}

void AutoModeController::enterCooldown() {
    setState(State::cooldown);
    // Each cooldown gets a new number, and only the latest may restart listening.
    waitOutCooldown(++m_cooldownNumber);
}

QCoro::Task<void> AutoModeController::waitOutCooldown(quint64 cooldown) {
    const CancellationToken lifetime = m_lifetime.token();
    // Only the lifetime token can cut this sleep short; disable does not cancel it, and the number
    // and state checks stop it instead. Example: cooldown 3 is pending, then a disable, enable and
    // new recording start cooldown 4. When 3 wakes, 3 != 4 and it returns.
    co_await m_services.clock().sleep(cooldownDuration, lifetime);
    if (lifetime.isCancelled() || cooldown != m_cooldownNumber || m_state != State::cooldown)
        co_return;
    startListening();
}

void AutoModeController::cleanupTempAudio() {
    // The path is cleared before removal, so a second call does nothing.
    if (m_tempAudioURL)
        QFile::remove(*std::exchange(m_tempAudioURL, std::nullopt));
}

void AutoModeController::stopTasks() {
    m_timer.reset();
    // Each source is taken out of its optional before it is cancelled, leaving both empty for the
    // next recording.
    if (m_silenceMonitor)
        std::exchange(m_silenceMonitor, std::nullopt)->cancel();
    if (m_maxDuration)
        std::exchange(m_maxDuration, std::nullopt)->cancel();
}

void AutoModeController::setState(State state) {
    // Both setters signal only on a real change.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void AutoModeController::setCurrentRecordingDuration(double seconds) {
    if (m_currentRecordingDuration == seconds)
        return;
    m_currentRecordingDuration = seconds;
    Q_EMIT currentRecordingDurationChanged();
}
