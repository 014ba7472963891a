#pragma once

#include "AppSettings.h"
#include "AudioCaptureBackend.h"
#include "AudioCaptureManager.h"
#include "AutoModeProcessing.h"
#include "CalendarService.h"
#include "CalendarStore.h"
#include "Cancellation.h"
#include "ChunkStream.h"
#include "Clock.h"
#include "InputDeviceMonitor.h"
#include "ProcessingServices.h"
#include "SilenceDetector.h"
#include "VADSampler.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

// Records calls by itself: once the default input device has been in use for three
// seconds it records with its own capture stack, stops after 60 s of silence or the
// maximum duration, hands recordings of 30 s or more to their own processing run, cools
// down for 5 s and listens again. Shows nothing and sends no usage events. Main thread.
class AutoModeController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double currentRecordingDuration READ currentRecordingDuration NOTIFY
                   currentRecordingDurationChanged)

  public:
    enum class State { disabled, listening, recording, cooldown };

    static constexpr double minimumRecordingSeconds = 30;
    static constexpr double silenceTimeoutSeconds = 60;
    static constexpr std::chrono::seconds cooldownDuration{5};

    struct Dependencies {
        AudioCaptureBackend &audioBackend;
        InputDeviceMonitor &inputDevices;
        std::shared_ptr<CalendarStore> calendarStore;
        ProcessingServices services;
    };

    explicit AutoModeController(Dependencies dependencies, QObject *parent = nullptr);
    ~AutoModeController() override;

    State state() const { return m_state; }
    double currentRecordingDuration() const { return m_currentRecordingDuration; }
    int actualChannelCount() const { return m_actualChannelCount; }
    void setSettings(AppSettings *settings) { m_settings = settings; }

    void enable();
    // Discards a running recording; processing runs already started go on.
    void disable();

    // The processing of a stopped recording; runs in a task of its own.
    QCoro::Task<void> processAutoRecording(AutoModeProcessing::Recording recording);

  Q_SIGNALS:
    void stateChanged();
    void currentRecordingDurationChanged();
    // A processing run has ended, whatever it saved.
    void processingFinished();

  private:
    void startListening();
    void startAutoRecording();
    void stopAutoRecording();
    void enterCooldown();
    QCoro::Task<void> waitOutCooldown(quint64 cooldown);
    void startSilenceMonitor(ChunkStream stream);
    QCoro::Task<void> monitorSilence(ChunkStream stream, CancellationToken token);
    void startMaxDurationTimer(const AppSettings &settings);
    QCoro::Task<void> stopAtMaxDuration(int minutes, CancellationToken token);
    void handleSilenceTimeout();
    void handleCaptureReady(int channels);
    void cleanupTempAudio();
    void stopTasks();
    AutoModeProcessing::Recording handOver() const;
    void setState(State state);
    void setCurrentRecordingDuration(double seconds);

    State m_state = State::disabled;
    double m_currentRecordingDuration = 0;
    ProcessingServices m_services;
    VADSampler m_vad;
    AudioCaptureManager m_audioCaptureManager;
    SilenceDetector m_silenceDetector;
    std::shared_ptr<CalendarService> m_calendarService;
    std::shared_ptr<AutoModeProcessing> m_processing;
    QPointer<AppSettings> m_settings;
    TimerHandle m_timer;
    std::optional<QDateTime> m_recordingStartDate;
    std::optional<CancellationSource> m_silenceMonitor;
    std::optional<CancellationSource> m_maxDuration;
    std::optional<QString> m_tempAudioURL;
    int m_actualChannelCount = 1;
    quint64 m_cooldownNumber = 0; // a cooldown acts only while it is the latest
    CancellationSource m_lifetime;
};
