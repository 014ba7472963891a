/*
 * Drives manual recording. startRecording checks auto mode, settings and microphone permission,
 * and beginCapture picks the output file and starts capture, the one-second timer and optional
 * silence monitoring. stopRecording tears these down and, for recordings long enough, hands the
 * audio to a ProcessingJob held in m_activeJobs until jobFinished. runJob first fetches the
 * calendar meetings between the recording's start and stop. Error states clear after eight
 * seconds. Callbacks capture a QPointer so they do nothing once the pipeline is destroyed.
 */
#include "RecordingPipeline.h"

#include "AppSettings.h"
#include "ErrorText.h"
#include "Log.h"
#include "NoteStorage.h"
#include "PrivateTempDirectory.h"
#include "UsageAnalytics.h"

#include <QFile>
#include <QFileInfo>

using namespace std::chrono_literals;

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("Pipeline"));
    return instance;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Holds only the job: it runs on when the pipeline is gone.
QCoro::Task<void> runJob(std::shared_ptr<ProcessingJob> job,
                         std::shared_ptr<CalendarService> calendar, QDateTime from, QDateTime to) {
    // Meetings are looked up only after the stop, over the recording's start-to-stop interval, and
    // are set before run() as the job requires.
    QList<MeetingEvent> meetings = co_await calendar->meetings(from, to);
    job->setAllMeetings(std::move(meetings));
    co_await job->run();
}

} // namespace

RecordingPipeline::RecordingPipeline(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_services(std::move(dependencies.services))
    , m_microphone(dependencies.microphone)
    , m_audioCaptureManager(dependencies.audioBackend)
    , m_calendarService(std::make_shared<CalendarService>(std::move(dependencies.calendarStore),
                                                          m_services.clock())) {
    // A capture that ends on its own, or whose file fails to finish, updates the pipeline's state
    // instead of leaving it showing recording.
    connect(&m_audioCaptureManager, &AudioCaptureManager::captureEndedByItself, this,
            &RecordingPipeline::endRecordingEarly);
    connect(&m_audioCaptureManager, &AudioCaptureManager::recordingFileFailed, this,
            &RecordingPipeline::reportUnsavedEnd);
}

RecordingPipeline::~RecordingPipeline() {
    // Cancelling the lifetime token makes a pending resetErrorAfterDelay return without touching
    // this object.
    m_lifetime.cancel();
}

void RecordingPipeline::toggleRecording() {
    if (isRecording())
        stopRecording();
    else
        startRecording();
}

void RecordingPipeline::startRecording(const std::optional<MeetingEvent> &meeting) {
    if (isRecording())
        return;
    // An active recording, auto mode and missing settings each make the call a no-op; microphone
    // permission is consulted only after all three checks pass.
    if (m_autoModeActive) {
        logger().info("Manual recording blocked — auto mode is active");
        return;
    }
    if (!m_settings)
        return;
    switch (m_microphone.status()) {
    case MicrophoneAuthorization::Status::NotDetermined:
        // requestMicrophoneThenStart calls startRecording again after the prompt. Every check
        // re-runs there, because the state may have changed while waiting.
        requestMicrophoneThenStart(meeting);
        return;
    case MicrophoneAuthorization::Status::Denied:
    case MicrophoneAuthorization::Status::Restricted:
        setState(RecordingState::error(
            QStringLiteral("Microphone access denied — check System Settings > Privacy")));
        resetErrorAfterDelay();
        return;
    case MicrophoneAuthorization::Status::Authorized:
        break;
    }
    beginCapture(meeting);
}

void RecordingPipeline::beginCapture(const std::optional<MeetingEvent> &meeting) {
    AppSettings &settings = *m_settings;
    settings.ensureSaveLocationExists();
    const QDateTime now = m_services.clock().now();
    m_recordingStartDate = now;
    // chooseOutputFile sets m_tempAudioURL only for the temp path. Clearing it first is how the
    // next check tells a notes-folder file from a temp one.
    m_tempAudioURL.reset();
    m_activeMeeting = meeting;

    const bool systemAudio = settings.systemAudioEnabled();
    std::optional<QString> keptOutput;
    try {
        const QString output = chooseOutputFile(now);
        if (!m_tempAudioURL)
            keptOutput = output;
        // Without a silence stop nothing would read the level stream, which would then
        // hold the whole recording in memory.
        std::optional<ChunkStream> stream;
        // A timeout below one minute turns off both silence stopping and the level stream.
        if (settings.silenceTimeoutMinutes() >= 1)
            stream = m_audioCaptureManager.prepareAudioStream();
        QPointer<RecordingPipeline> self(this);
        // Both system audio arguments come from the same setting. The ready callback records the
        // channel count the capture actually opened, which is later passed to the job.
        m_audioCaptureManager.startCapture(systemAudio, systemAudio, output, [self](int channels) {
            if (self)
                self->handleCaptureReady(channels);
        });
        setState(RecordingState::recording(now));
        setRecordingDuration(0);
        // Duration counts one-second ticks, so it is whole seconds since the timer started.
        m_timer = m_services.clock().repeating(1s, [self] {
            if (self)
                self->tick();
        });
        startSilenceMonitor(settings);
        // The token stays in m_silenceMonitor so stopRecording can cancel the read loop.
        if (stream) {
            m_silenceMonitor.emplace();
            monitorSilence(*stream, m_silenceMonitor->token());
        }
    } catch (const std::exception &error) {
        // An empty placeholder reserved in the notes folder is no recording.
        if (keptOutput && QFileInfo(*keptOutput).size() == 0)
            QFile::remove(*keptOutput);
        // failStart deletes a temp file through deleteTempAudio and shows the error for eight
        // seconds.
        failStart(ErrorText::ofCapture(error));
        return;
    }
    UsageAnalytics::shared().send(QStringLiteral("recordingStarted"),
                                  {{QStringLiteral("systemAudio"), boolText(systemAudio)},
                                   {QStringLiteral("hasMeeting"), boolText(meeting.has_value())}});
    logger().info("Recording started — requested system audio: %{bool}d, meeting: %s",
                  {systemAudio, meeting ? meeting->title : QStringLiteral("none")});
}

// With keep-audio on, the file goes straight into the save location and m_tempAudioURL stays
// empty. Otherwise a private temp file is created and remembered, so it can later be deleted or
// handed to the job.
QString RecordingPipeline::chooseOutputFile(const QDateTime &now) {
    if (m_settings->keepAudioEnabled()) {
        // Reserved exclusively, so a recording never takes an earlier one's file; a name
        // that cannot be reserved fails the start.
        return NoteStorage::createRecordingFile(m_settings->saveLocationURL().toLocalFile(), now);
    }
    m_tempAudioURL = PrivateTempDirectory::createRecordingFile(QStringLiteral("tallowmere_"));
    return *m_tempAudioURL;
}

void RecordingPipeline::failStart(const QString &description) {
    setState(RecordingState::error(QStringLiteral("Failed to start recording: ") + description));
    UsageAnalytics::shared().send(QStringLiteral("recordingFailed"),
                                  {{QStringLiteral("error"), description}});
    logger().error("Recording failed: %@", {description});
    deleteTempAudio();
    resetErrorAfterDelay();
}

void RecordingPipeline::handleCaptureReady(int channels) {
    m_actualChannelCount = channels;
    m_silenceDetector.setChannels(channels);
    logger().info("Audio capture ready — actual channels: %ld", {channels});
}

// The detector is reset for each recording. The timeout is converted from minutes to seconds, so 5
// gives 300.0.
void RecordingPipeline::startSilenceMonitor(const AppSettings &settings) {
    const int minutes = settings.silenceTimeoutMinutes();
    if (minutes < 1)
        return;
    m_silenceDetector.reset();
    m_silenceDetector.setSilenceTimeoutSeconds(minutes * 60.0);
    QPointer<RecordingPipeline> self(this);
    m_silenceDetector.setOnSilenceTimeout([self] {
        if (self)
            self->silenceAutoStop();
    });
}

// Ends when the stream yields no chunk, the token is cancelled or the pipeline is gone. The
// QPointer is checked before m_silenceDetector is touched.
QCoro::Task<void> RecordingPipeline::monitorSilence(ChunkStream stream, CancellationToken token) {
    QPointer<RecordingPipeline> self(this);
    while (auto chunk = co_await stream.next(token)) {
        if (token.isCancelled() || !self)
            co_return;
        m_silenceDetector.process(*chunk);
    }
}

// Ignores a timeout that fires after a stop has already happened.
void RecordingPipeline::silenceAutoStop() {
    if (!isRecording())
        return;
    logger().info("Silence auto-stop triggered");
    stopRecording();
}

// A capture that ends by itself (the microphone went away, the disk is full) is stopped
// like any other, so what was recorded is processed, and the user learns it ended early.
void RecordingPipeline::endRecordingEarly(const QString &reason) {
    if (!isRecording())
        return;
    // The stop runs first so the recording is still processed. The error state then replaces the
    // idle state that stopRecording leaves.
    stopRecording();
    setState(RecordingState::error(QStringLiteral("Recording ended early: ") + reason));
    resetErrorAfterDelay();
}

// The file's end failed to reach the disk after the stop: shown as a failed write would be,
// unless a new recording is under way by then.
void RecordingPipeline::reportUnsavedEnd(const QString &reason) {
    if (isRecording())
        return;
    setState(RecordingState::error(reason));
    resetErrorAfterDelay();
}

void RecordingPipeline::tick() {
    setRecordingDuration(m_recordingDuration + 1);
}

void RecordingPipeline::stopRecording() {
    if (!isRecording())
        return;
    // Timer, silence monitor and then capture are torn down in that order, so no tick or silence
    // stop can re-enter while capture stops.
    m_timer.reset();
    if (m_silenceMonitor)
        std::exchange(m_silenceMonitor, std::nullopt)->cancel();
    if (m_audioCaptureManager.isCapturing())
        m_audioCaptureManager.stopCapture();

    const double duration = m_recordingDuration;
    setRecordingDuration(0);
    // Recordings shorter than minimumRecordingSeconds are discarded along with their temp file.
    // Duration is the tick count, so three ticks means three seconds.
    if (duration < minimumRecordingSeconds || !m_settings) {
        setState(RecordingState::idle());
        deleteTempAudio();
        return;
    }
    // Prefers the path the capture manager reports as saved and falls back to the temp path. With
    // neither, there is nothing to process.
    const std::optional<QString> audio = m_audioCaptureManager.savedAudioURL()
                                             ? m_audioCaptureManager.savedAudioURL()
                                             : m_tempAudioURL;
    if (!audio) {
        setState(RecordingState::idle());
        deleteTempAudio();
        return;
    }
    const QDateTime now = m_services.clock().now();
    // Falls back to now when no start date was recorded.
    const QDateTime recordingDate = m_recordingStartDate.value_or(now);
    const QString speakerName = m_settings->speakerName();
    // Settings are copied now, so later changes do not affect this job. allMeetings is filled
    // later by runJob.
    auto job = std::make_shared<ProcessingJob>(
        ProcessingJob::Inputs{
            .audioURL = *audio,
            .openAIAPIKey = m_settings->openAIAPIKey(),
            .assemblyAIAPIKey = m_settings->assemblyAIAPIKey(),
            .speechModels = m_settings->speechModels(),
            .speakerName = speakerName.isEmpty() ? std::nullopt : std::optional(speakerName),
            .saveLocation = m_settings->saveLocationURL().toLocalFile(),
            .keepAudioEnabled = m_settings->keepAudioEnabled(),
            .recordingDate = recordingDate,
            .activeMeeting = m_activeMeeting,
            .isTempAudio = m_tempAudioURL.has_value(),
            .channelCount = m_actualChannelCount,
            .allMeetings = {},
        },
        m_services);
    QPointer<RecordingPipeline> self(this);
    const QUuid jobId = job->id();
    // The callback captures only the id and duration, while m_activeJobs holds the job. The
    // QPointer keeps a late callback from touching a destroyed pipeline.
    job->setOnComplete(
        [self, jobId, duration](std::optional<QString> noteURL, std::optional<QString>) {
            if (self)
                self->jobFinished(jobId, noteURL, duration);
        });
    m_activeJobs.append(job);
    Q_EMIT activeJobsChanged();
    setState(RecordingState::idle());
    // The file and meeting now belong to the job. Forgetting them here means a failed later start
    // cannot delete the job's audio.
    m_tempAudioURL.reset();
    m_activeMeeting.reset();
    // The returned task is not awaited, so the job runs on its own.
    runJob(job, m_calendarService, recordingDate, now);
}

void RecordingPipeline::jobFinished(const QUuid &jobId, const std::optional<QString> &noteURL,
                                    double duration) {
    // Removing the job by id drops the pipeline's reference, while runJob's coroutine still holds
    // its own.
    m_activeJobs.removeIf([&](const auto &job) { return job->id() == jobId; });
    Q_EMIT activeJobsChanged();
    // A missing URL means nothing was saved and is counted as a failure.
    if (!noteURL) {
        UsageAnalytics::shared().send(QStringLiteral("noteFailed"));
    } else {
        ++m_savedNoteCount;
        Q_EMIT savedNoteCountChanged();
        UsageAnalytics::shared().send(
            QStringLiteral("noteCompleted"),
            {{QStringLiteral("duration"), QString::number(static_cast<qint64>(duration))},
             {QStringLiteral("channels"), QString::number(m_actualChannelCount)}});
    }
    logger().info("Job finished — %ld jobs remaining", {m_activeJobs.size()});
}

void RecordingPipeline::deleteTempAudio() {
    if (m_tempAudioURL)
        QFile::remove(*std::exchange(m_tempAudioURL, std::nullopt));
}

// Waits eight seconds unless the pipeline is destroyed first. It then returns to idle only if the
// state is still an error.
QCoro::Task<void> RecordingPipeline::resetErrorAfterDelay() {
    const CancellationToken lifetime = m_lifetime.token();
    if (!co_await m_services.clock().sleep(8s, lifetime))
        co_return;
    // A recording started for a meeting within the 8 seconds keeps its meeting.
    if (m_state.kind == RecordingState::Case::error) {
        m_activeMeeting.reset();
        setState(RecordingState::idle());
    }
}

QCoro::Task<void>
RecordingPipeline::requestMicrophoneThenStart(std::optional<MeetingEvent> meeting) {
    QPointer<RecordingPipeline> self(this);
    // The QPointer is checked after the await because the pipeline may be destroyed while the
    // permission prompt is open.
    const bool granted = co_await m_microphone.requestAccess();
    if (granted && self)
        startRecording(meeting);
}

// Emits stateChanged only when the state actually differs.
void RecordingPipeline::setState(const RecordingState &state) {
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

// Emits recordingDurationChanged only when the value actually differs, for example when resetting
// an already-zero duration.
void RecordingPipeline::setRecordingDuration(double seconds) {
    if (m_recordingDuration == seconds)
        return;
    m_recordingDuration = seconds;
    Q_EMIT recordingDurationChanged();
}
