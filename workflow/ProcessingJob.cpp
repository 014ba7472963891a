/*
 * Runs one stopped recording through transcription, an optional split among calendar meetings,
 * structuring and saving, and reports the result once. run() wraps process(), which checks the
 * keys and the audio file and then transcribes. It hands the transcript to structureMeetings when
 * MeetingSplitter returns parts, and to structureSingle otherwise. Both return an Outcome, and
 * finish() uses it to delete or keep the temporary audio before complete(). complete() empties
 * m_onComplete with std::exchange, so the callback fires at most once. setStage and
 * setErrorMessage emit signals only on a real change.
 */
#include "ProcessingJob.h"

#include "AssemblyAITranscriptionError.h"
#include "DailyNoteManager.h"
#include "ErrorText.h"
#include "KeptRecording.h"
#include "Log.h"
#include "MeetingSplitter.h"
#include "NetworkError.h"
#include "NotePreparation.h"
#include "StructuringAttempt.h"
#include "UsageAnalytics.h"

#include <QFile>
#include <QFileInfo>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("ProcessingJob"));
    return instance;
}

// Maps the status code carried by upload and API errors to the line shown to the user. For
// example, 401 names the key, 429 suggests retrying, and 500 gives "AssemblyAI error (500)".
QString statusMessage(int statusCode) {
    switch (statusCode) {
    case 401:
        return QStringLiteral("Invalid AssemblyAI API key");
    case 429:
        return QStringLiteral("AssemblyAI rate limited — try again");
    default:
        return QStringLiteral("AssemblyAI error (%1)").arg(statusCode);
    }
}

// Rethrows the captured exception so transcriptionFailureMessage can inspect its concrete type.
// Anything not derived from std::exception gets the generic text.
QString failureMessage(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return ProcessingJob::transcriptionFailureMessage(e);
    } catch (...) {
        return QStringLiteral("Transcription failed");
    }
}

} // namespace

ProcessingJob::ProcessingJob(Inputs inputs, ProcessingServices services)
    : m_inputs(std::move(inputs))
    , m_services(std::move(services)) {}

// A NetworkError counts only when it timed out. Any other error, including a NetworkError that did
// not time out, goes on to the AssemblyAI cast, and a non-match ends with the generic text.
QString ProcessingJob::transcriptionFailureMessage(const std::exception &error) {
    if (const auto *network = dynamic_cast<const NetworkError *>(&error);
        network && network->timedOut())
        return network->message();
    const auto *assemblyAI = dynamic_cast<const AssemblyAITranscriptionError *>(&error);
    if (!assemblyAI)
        return QStringLiteral("Transcription failed");
    switch (assemblyAI->kind()) {
    case AssemblyAITranscriptionError::Case::uploadFailed:
    case AssemblyAITranscriptionError::Case::apiError:
        return statusMessage(assemblyAI->statusCode());
    case AssemblyAITranscriptionError::Case::transcriptionFailed:
        return QStringLiteral("AssemblyAI failed: ") + assemblyAI->payloadMessage();
    case AssemblyAITranscriptionError::Case::invalidResponse:
        return QStringLiteral("Invalid response from AssemblyAI");
    case AssemblyAITranscriptionError::Case::timeout:
        return QStringLiteral("AssemblyAI transcription timed out");
    }
    // Reached only for a kind value outside the listed cases.
    return QStringLiteral("Transcription failed");
}

// m_stage already starts at transcribing, so this setStage emits nothing on a fresh job.
// Everything process() throws is caught here, so run() itself never propagates an exception.
QCoro::Task<void> ProcessingJob::run() {
    logger().info("ProcessingJob started — audio: %s", {QFileInfo(m_inputs.audioURL).fileName()});
    setStage(ProcessingStage::transcribing);
    // The exception is stored rather than handled inside the catch, because C++ forbids co_await
    // inside a handler.
    std::exception_ptr surprise;
    try {
        co_await process();
    } catch (...) {
        surprise = std::current_exception();
    }
    // Nothing below throws on purpose; a surprise must still end the job soundly.
    if (surprise) {
        logger().error("Processing failed: %{public}s", {ErrorText::of(surprise)});
        // This path runs only if no earlier path already completed. complete() empties
        // m_onComplete, so a throw after completion does not report a second time.
        if (m_onComplete)
            co_await endWithoutNote(std::nullopt);
    }
}

QCoro::Task<void> ProcessingJob::process() {
    if (m_inputs.openAIAPIKey.isEmpty()) {
        logger().error("OpenAI API key empty — cannot process");
        co_await endWithoutNote(QStringLiteral("No OpenAI API key"));
        co_return;
    }
    // A missing file has nothing to move into the notes folder. This path therefore skips
    // keepRecording and completes directly instead of going through endWithoutNote.
    if (!QFileInfo::exists(m_inputs.audioURL)) {
        logger().error("Audio file not found: %s", {m_inputs.audioURL});
        setErrorMessage(QStringLiteral("Audio file not found"));
        cleanupTempAudio();
        complete(std::nullopt, std::nullopt);
        co_return;
    }
    if (m_inputs.assemblyAIAPIKey.isEmpty()) {
        logger().error("AssemblyAI API key empty — cannot process");
        co_await endWithoutNote(QStringLiteral("No AssemblyAI API key"));
        co_return;
    }

    logger().info("Using AssemblyAI transcription");
    // A fresh service object is built for this job from the keys copied when the recording
    // stopped.
    const auto transcription =
        m_services.transcription(m_inputs.assemblyAIAPIKey, m_inputs.speechModels);
    AssembledTranscript transcript;
    std::exception_ptr failure;
    try {
        // The exception is stored and examined after the try for the same reason as in run(): the
        // handler cannot await endWithoutNote.
        transcript = co_await transcription->transcribe(m_inputs.audioURL, m_inputs.channelCount);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logger().error("Transcription failed: %{public}s", {ErrorText::of(failure)});
        // The same text goes to analytics and becomes the job's error message.
        const QString message = failureMessage(failure);
        UsageAnalytics::shared().send(QStringLiteral("transcriptionFailed"),
                                      {{QStringLiteral("error"), message}});
        co_await endWithoutNote(message);
        co_return;
    }

    // Duration is truncated to whole seconds for the event; for example, 92.7 becomes "92".
    UsageAnalytics::shared().send(
        QStringLiteral("transcriptionCompleted"),
        {{QStringLiteral("segments"), QString::number(transcript.segments.size())},
         {QStringLiteral("duration"), QString::number(static_cast<qint64>(transcript.duration))},
         {QStringLiteral("channels"), QString::number(m_inputs.channelCount)}});
    logger().info("Transcript received — segments: %ld, duration: %fs",
                  {transcript.segments.size(), transcript.duration});

    // There are three outcomes when there are no words. With keep-audio on, the recording's own
    // path is reported as the result. If speechWithoutWords finds sound, the recording is kept and
    // an error is shown. Otherwise the temp file is deleted.
    if (transcript.segments.isEmpty()) {
        if (m_inputs.keepAudioEnabled) {
            complete(m_inputs.audioURL, std::nullopt);
            co_return;
        }
        if (NotePreparation::speechWithoutWords(transcript, logger())) {
            co_await endWithoutNote(QStringLiteral("No speech detected — recording kept"));
            co_return;
        }
        setErrorMessage(QStringLiteral("No speech detected"));
        cleanupTempAudio();
        complete(std::nullopt, std::nullopt);
        co_return;
    }

    // split returns nullopt when the recording is not divided. In that case the whole transcript
    // goes to structureSingle with the active meeting, if there is one.
    const std::optional<QList<MeetingSegment>> meetings =
        MeetingSplitter::split(transcript, m_inputs.allMeetings, m_inputs.recordingDate);
    Outcome outcome;
    if (meetings) {
        logger().info("Multi-meeting split: %ld meetings detected", {meetings->size()});
        outcome = co_await structureMeetings(*meetings);
    } else {
        outcome = co_await structureSingle(transcript, m_inputs.activeMeeting);
    }
    co_await finish(outcome);
}

// The stage moves to structuring and then to saving around one StructuringAttempt. Without a note,
// the raw transcript is saved as a fallback. everythingSaved follows whether a location came back,
// so a successful fallback save still lets finish() delete the temp audio.
QCoro::Task<ProcessingJob::Outcome>
ProcessingJob::structureSingle(AssembledTranscript transcript,
                               std::optional<MeetingEvent> meeting) {
    setStage(ProcessingStage::structuring);
    const auto structuring = m_services.structuring(m_inputs.openAIAPIKey);
    const QString text = transcript.formattedText(m_inputs.speakerName);
    const std::optional<QString> meetingTitle =
        meeting ? std::optional<QString>(meeting->title) : std::nullopt;
    const StructuringAttempt attempt =
        co_await StructuringAttempt::run(*structuring, text, transcript.duration, meetingTitle);
    setStage(ProcessingStage::saving);
    if (!attempt.note) {
        logger().error("Structuring failed: %{public}s", {attempt.failure});
        const std::optional<QString> location = saveFallback(transcript, m_inputs.activeMeeting);
        co_return Outcome{location, std::nullopt, location.has_value()};
    }
    std::optional<QString> title;
    const std::optional<QString> location =
        saveStructuredNote(*attempt.note, transcript, meeting, &title);
    co_return Outcome{location, title, location.has_value()};
}

// everythingSaved starts true and is cleared by any part whose save returns no location. The
// reported location and title are those of the first part that saved. For example, parts saving at
// A, nothing and B give location A, A's title and everythingSaved false, so the recording is kept.
QCoro::Task<ProcessingJob::Outcome>
ProcessingJob::structureMeetings(QList<MeetingSegment> meetings) {
    const auto structuring = m_services.structuring(m_inputs.openAIAPIKey);
    Outcome reported{std::nullopt, std::nullopt, true};
    const qsizetype count = meetings.size();
    for (qsizetype i = 0; i < count; ++i) {
        const MeetingSegment &part = meetings.at(i);
        // The stage flips back to structuring for each part. With two parts, watchers see
        // structuring, saving, structuring, saving.
        setStage(ProcessingStage::structuring);
        logger().info("Structuring meeting %ld/%ld: %s", {i + 1, count, part.meeting.title});
        const AssembledTranscript transcript = NotePreparation::meetingTranscript(part);
        const QString text = transcript.formattedText(m_inputs.speakerName);
        const StructuringAttempt attempt = co_await StructuringAttempt::run(
            *structuring, text, transcript.duration, part.meeting.title);
        setStage(ProcessingStage::saving);
        std::optional<QString> title;
        std::optional<QString> location;
        if (attempt.note) {
            location = saveStructuredNote(*attempt.note, transcript, part.meeting, &title);
        } else {
            logger().error("Structuring failed for '%s': %{public}s",
                           {part.meeting.title, attempt.failure});
            location = saveFallback(transcript, part.meeting);
        }
        if (!location)
            reported.everythingSaved = false;
        if (!reported.location && location) {
            reported.location = location;
            reported.title = title;
        }
    }
    co_return reported;
}

std::optional<QString> ProcessingJob::saveStructuredNote(
    const OpenAIStructuringService::StructuredNote &note, const AssembledTranscript &transcript,
    const std::optional<MeetingEvent> &meeting, std::optional<QString> *title) {
    // The title is written through the out-parameter before saving, so the caller gets it even
    // when the append returns no location.
    const NotePreparation::PreparedNote prepared = NotePreparation::prepare(note.markdown);
    *title = prepared.title;
    // A truncated note gets the full transcript attached and a status reflecting truncation. A
    // missing meeting falls back to the job's active meeting.
    return DailyNoteManager::appendStructuredNote({
        .content = note.truncated ? NotePreparation::withFullTranscript(
                                        prepared.content, transcript, m_inputs.speakerName)
                                  : prepared.content,
        .title = prepared.title,
        .segments = transcript.segments,
        .multichannel = transcript.multichannelLabeled,
        .tags = prepared.tags,
        .status = NotePreparation::statusText(note.truncated),
        .duration = transcript.duration,
        .meeting = meeting ? meeting : m_inputs.activeMeeting,
        .date = m_inputs.recordingDate,
        .speakerName = m_inputs.speakerName,
        .folder = m_inputs.saveLocation,
        .isAuto = false,
    });
}

// Saves the raw segments without structuring and returns no location when the append fails.
std::optional<QString> ProcessingJob::saveFallback(const AssembledTranscript &transcript,
                                                   const std::optional<MeetingEvent> &meeting) {
    return DailyNoteManager::appendFallbackTranscript({
        .segments = transcript.segments,
        .multichannel = transcript.multichannelLabeled,
        .date = m_inputs.recordingDate,
        .speakerName = m_inputs.speakerName,
        .folder = m_inputs.saveLocation,
        .meeting = meeting,
        .isAuto = false,
        .duration = transcript.duration,
    });
}

// The recording is kept before completing, so it has already been moved when the callback runs.
// setErrorMessage leaves any earlier message in place.
QCoro::Task<void> ProcessingJob::endWithoutNote(std::optional<QString> message) {
    if (message)
        setErrorMessage(*message);
    co_await keepRecording();
    complete(std::nullopt, std::nullopt);
}

// Temp audio is deleted only when every part saved; otherwise it is kept so nothing recorded is
// lost. The location is reported even after a partial save.
QCoro::Task<void> ProcessingJob::finish(Outcome outcome) {
    if (outcome.everythingSaved)
        cleanupTempAudio();
    else
        co_await keepRecording();
    complete(outcome.location, outcome.title);
}

// Only temp audio is moved, since a file recorded straight into the notes folder is already there.
// The existence check skips a file that is already gone.
QCoro::Task<void> ProcessingJob::keepRecording() {
    if (m_inputs.isTempAudio && QFileInfo::exists(m_inputs.audioURL))
        co_await KeptRecording::moveIntoNotesFolder(m_inputs.audioURL, m_inputs.saveLocation,
                                                    m_inputs.recordingDate, logger());
}

// Files that are not temp audio are never deleted here.
void ProcessingJob::cleanupTempAudio() {
    if (m_inputs.isTempAudio)
        QFile::remove(m_inputs.audioURL);
}

void ProcessingJob::setStage(ProcessingStage stage) {
    if (m_stage == stage)
        return;
    m_stage = stage;
    Q_EMIT stageChanged();
}

// The first message wins: later failures on the same job keep the earlier text and emit nothing.
void ProcessingJob::setErrorMessage(const QString &message) {
    if (m_errorMessage)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void ProcessingJob::complete(const std::optional<QString> &location,
                             const std::optional<QString> &title) {
    // std::exchange empties m_onComplete before the call. A second complete(), including one made
    // from inside the callback, then does nothing.
    if (const CompletionCallback callback = std::exchange(m_onComplete, nullptr))
        callback(location, title);
}
