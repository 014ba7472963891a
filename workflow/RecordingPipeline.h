/*
 * Declares the manual recording controller as a QObject whose duration, saved-note count and
 * recording flag are readable as Qt properties. isRecording is computed from m_state rather than
 * stored, so it announces changes through stateChanged. Collaborators arrive in one Dependencies
 * bundle: the microphone authorization is kept as a reference member, so it must outlive the
 * pipeline, while the calendar store is shared-owned. Microphone permission, silence monitoring
 * and the error reset run as QCoro tasks, and cancellation sources let their waits be ended.
 */
#pragma once

#include "AppSettings.h"
#include "AudioCaptureBackend.h"
#include "AudioCaptureManager.h"
#include "CalendarService.h"
#include "CalendarStore.h"
#include "Cancellation.h"
#include "ChunkStream.h"
#include "Clock.h"
#include "MeetingEvent.h"
#include "MicrophoneAuthorization.h"
#include "ProcessingJob.h"
#include "ProcessingServices.h"
#include "RecordingState.h"
#include "SilenceDetector.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

// Runs manual recordings: checks that a start is allowed, records with its own capture
// stack, counts the seconds, stops on silence, and hands each kept recording to a new
// processing job that it lists until the job reports. Main thread.
class RecordingPipeline final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(int savedNoteCount READ savedNoteCount NOTIFY savedNoteCountChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)

  public:
    static constexpr double minimumRecordingSeconds = 5;

    // Two members are references, so a Dependencies value cannot be default-built or reassigned;
    // every collaborator must be supplied when it is made.
    struct Dependencies {
        AudioCaptureBackend &audioBackend;
        std::shared_ptr<CalendarStore> calendarStore;
        MicrophoneAuthorization &microphone;
        ProcessingServices services;
    };

    explicit RecordingPipeline(Dependencies dependencies, QObject *parent = nullptr);
    ~RecordingPipeline() override;

    const RecordingState &state() const { return m_state; }
    // Idle and error both read as not recording; only the recording case counts.
    bool isRecording() const { return m_state.kind == RecordingState::Case::recording; }
    double recordingDuration() const { return m_recordingDuration; }
    int savedNoteCount() const { return m_savedNoteCount; }
    // Returns a reference to the member list itself, so a caller holding it sees later additions
    // and removals.
    const QList<std::shared_ptr<ProcessingJob>> &activeJobs() const { return m_activeJobs; }
    int actualChannelCount() const { return m_actualChannelCount; }
    // The menu tells from it whether system audio is being captured.
    const AudioCaptureManager &audioCaptureManager() const { return m_audioCaptureManager; }

    bool autoModeActive() const { return m_autoModeActive; }
    // Only stores the flag and emits no signal.
    void setAutoModeActive(bool active) { m_autoModeActive = active; }
    // Until settings are handed over, starts do nothing.
    void setSettings(AppSettings *settings) { m_settings = settings; }

    void toggleRecording();
    // Refusals show only in state() or the log.
    void startRecording(const std::optional<MeetingEvent> &meeting = std::nullopt);
    void stopRecording();

  Q_SIGNALS:
    void stateChanged();
    void recordingDurationChanged();
    void savedNoteCountChanged();
    void activeJobsChanged();

  private:
    void beginCapture(const std::optional<MeetingEvent> &meeting);
    QString chooseOutputFile(const QDateTime &now);
    void failStart(const QString &description);
    void handleCaptureReady(int channels);
    void startSilenceMonitor(const AppSettings &settings);
    // Stream and token are taken by value so the coroutine frame owns copies that stay valid
    // across its suspensions.
    QCoro::Task<void> monitorSilence(ChunkStream stream, CancellationToken token);
    void silenceAutoStop();
    void endRecordingEarly(const QString &reason);
    void reportUnsavedEnd(const QString &reason);
    void tick();
    void jobFinished(const QUuid &jobId, const std::optional<QString> &noteURL, double duration);
    void deleteTempAudio();
    QCoro::Task<void> resetErrorAfterDelay();
    // Takes the meeting by value, unlike startRecording, so the copy outlives the caller's
    // argument while the permission request is awaited.
    QCoro::Task<void> requestMicrophoneThenStart(std::optional<MeetingEvent> meeting);
    void setState(const RecordingState &state);
    void setRecordingDuration(double seconds);

    RecordingState m_state;
    double m_recordingDuration = 0;
    int m_savedNoteCount = 0;
    QList<std::shared_ptr<ProcessingJob>> m_activeJobs;
    bool m_autoModeActive = false;
    ProcessingServices m_services;
    MicrophoneAuthorization &m_microphone;
    AudioCaptureManager m_audioCaptureManager;
    std::shared_ptr<CalendarService> m_calendarService;
    TimerHandle m_timer;
    // A QPointer reads as null once the AppSettings object is destroyed, instead of dangling.
    QPointer<AppSettings> m_settings;
    std::optional<QDateTime> m_recordingStartDate;
    int m_actualChannelCount = 1;
    std::optional<QString> m_tempAudioURL;
    std::optional<MeetingEvent> m_activeMeeting;
    SilenceDetector m_silenceDetector;
    std::optional<CancellationSource> m_silenceMonitor;
    CancellationSource m_lifetime; // ends the pipeline's own waits when it goes
};
