/*
 * Turns one stopped auto recording into notes. It first checks the file, keys and save location,
 * then transcribes, drops transcripts with no or too few words, and looks up calendar meetings
 * across the recorded span. When the calendar split yields meeting segments, each meeting becomes
 * its own structured or fallback note. Otherwise the transcript is split into topics, each topic
 * is structured, and the results are saved as one note or as a multi-topic session with an
 * overview. The boolean returned says whether nothing was lost; processAutoRecording uses it to
 * either delete the temporary audio or move it into the notes folder.
 */
#include "AutoModeProcessing.h"

#include "DailyNoteManager.h"
#include "DateFormatting.h"
#include "ErrorText.h"
#include "KeptRecording.h"
#include "Log.h"
#include "MeetingSplitter.h"
#include "NotePreparation.h"
#include "StructuringAttempt.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("AutoMode"));
    return instance;
}

// An empty string counts as absent, for speaker names and topic titles alike.
std::optional<QString> presentName(const QString &name) {
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

// Counts distinct speaker numbers: segments by speakers 0, 1, 0 give 2.
int speakerCount(const QList<TranscriptSegment> &segments) {
    QSet<int> speakers;
    for (const TranscriptSegment &segment : segments)
        speakers.insert(segment.speaker);
    return static_cast<int>(speakers.size());
}

} // namespace

// One structured topic. structuredContent stays empty when structuring failed, and the topic's
// transcript then stands in for it.
struct AutoModeProcessing::TopicResult {
    std::optional<QString> title;
    std::optional<QString> structuredContent;
    QStringList tags;
    AssembledTranscript transcript;
    double topicDuration = 0;
    bool truncated = false;
};

AutoModeProcessing::AutoModeProcessing(std::shared_ptr<CalendarService> calendarService,
                                       ProcessingServices services)
    : m_calendarService(std::move(calendarService))
    , m_services(std::move(services)) {}

// Counts parts split on single spaces, skipping empty parts. "a  b" counts 2, while a tab or
// newline is not a separator.
int AutoModeProcessing::wordCount(const QList<TranscriptSegment> &segments) {
    int count = 0;
    for (const TranscriptSegment &segment : segments)
        count += static_cast<int>(segment.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
    return count;
}

QCoro::Task<void> AutoModeProcessing::processAutoRecording(Recording recording) {
    // Starts true, so a failed check below leaves it true and the temporary file is deleted, not
    // kept.
    bool nothingLost = true;
    if (!recording.audioURL || !QFileInfo(*recording.audioURL).isFile()) {
        logger().error("No audio file found for auto mode processing");
    } else if (recording.openAIAPIKey.isEmpty()) {
        logger().error("No API key — discarding auto recording");
    } else if (!recording.saveLocation) {
        logger().error("No save location for auto mode");
    } else if (recording.assemblyAIAPIKey.isEmpty()) {
        logger().error("No AssemblyAI API key — discarding auto recording");
    } else {
        try {
            nothingLost = co_await transcribeAndSave(recording);
        } catch (...) {
            logger().error("Auto processing failed: %{public}s",
                           {ErrorText::of(std::current_exception())});
            nothingLost = false;
        }
    }
    // Without a temporary path nothing is cleaned up. nothingLost is false only after the last
    // branch above, where the save location is set, so the dereference below holds.
    if (!recording.tempAudioURL)
        co_return;
    // A recording that could not be moved stays in the private folder for the next start.
    if (nothingLost)
        QFile::remove(*recording.tempAudioURL);
    else
        co_await KeptRecording::moveIntoNotesFolder(
            *recording.tempAudioURL, *recording.saveLocation, recording.recordingDate, logger());
}

// True when nothing was lost: the notes were written, or the recording was too short.
QCoro::Task<bool> AutoModeProcessing::transcribeAndSave(const Recording &recording) {
    // A transcription service built for this recording from its own key and speech models.
    const auto transcription =
        m_services.transcription(recording.assemblyAIAPIKey, recording.speechModels);
    AssembledTranscript transcript;
    std::exception_ptr failure;
    try {
        transcript =
            co_await transcription->transcribe(*recording.audioURL, recording.channelCount);
    } catch (...) {
        failure = std::current_exception();
    }
    // A transcription failure returns false, so the audio is kept.
    if (failure) {
        logger().error("Auto transcription failed: %{public}s", {ErrorText::of(failure)});
        co_return false;
    }
    logger().info("Auto transcript — segments: %ld, duration: %.0fs",
                  {transcript.segments.size(), transcript.duration});

    // Speech with no words also counts as loss. A transcript under minimumWordCount words counts
    // as nothing lost, so its audio is deleted.
    if (NotePreparation::speechWithoutWords(transcript, logger()))
        co_return false;
    const int words = wordCount(transcript.segments);
    if (words < minimumWordCount) {
        logger().info("Auto transcript too short (%ld words) — discarding", {words});
        co_return true;
    }

    const std::optional<QString> speakerName = presentName(recording.speakerName);
    // End of the recorded span: a start plus 1800.5 s of transcript ends 30 min 0.5 s later.
    // Meetings are fetched over that span.
    const QDateTime end =
        recording.recordingDate.addMSecs(static_cast<qint64>(transcript.duration * 1000));
    const QList<MeetingEvent> meetings =
        co_await m_calendarService->meetings(recording.recordingDate, end);
    const std::optional<QList<MeetingSegment>> split =
        MeetingSplitter::split(transcript, meetings, recording.recordingDate);
    // A calendar split replaces topic splitting entirely.
    if (split) {
        logger().info("Auto mode: calendar split into %ld meetings — skipping topic split",
                      {split->size()});
        co_return co_await processMeetingSegments(*split, recording.recordingDate,
                                                  recording.openAIAPIKey, speakerName,
                                                  *recording.saveLocation);
    }
    const QList<TopicSplitter::TopicSegment> topics =
        co_await splitTopics(transcript, recording.openAIAPIKey);
    co_return co_await processTopics(topics, transcript, recording.recordingDate,
                                     recording.openAIAPIKey, speakerName, *recording.saveLocation);
}

QCoro::Task<QList<TopicSplitter::TopicSegment>>
AutoModeProcessing::splitTopics(const AssembledTranscript &whole, const QString &openAIAPIKey) {
    // On failure the whole transcript becomes one topic with an empty title and the full duration,
    // so processing still goes on.
    const auto splitter = m_services.topicSplitter(openAIAPIKey);
    std::exception_ptr failure;
    try {
        const QList<TopicSplitter::TopicSegment> topics = co_await splitter->split(whole);
        logger().info("Auto mode split into %ld topic(s)", {topics.size()});
        co_return topics;
    } catch (...) {
        failure = std::current_exception();
    }
    logger().error("Topic splitting failed: %{public}s", {ErrorText::of(failure)});
    co_return QList<TopicSplitter::TopicSegment>{{QString(), whole.segments, whole.duration}};
}

QCoro::Task<bool> AutoModeProcessing::processMeetingSegments(QList<MeetingSegment> meetings,
                                                             QDateTime recordingDate,
                                                             QString openAIAPIKey,
                                                             std::optional<QString> speakerName,
                                                             QString saveLocation) {
    // One structuring service serves all meetings. Every meeting is attempted even after a failed
    // save, and the result is false if any note could not be written.
    const auto structuring = m_services.structuring(openAIAPIKey);
    bool everythingSaved = true;
    const qsizetype count = meetings.size();
    for (qsizetype i = 0; i < count; ++i) {
        const MeetingSegment &part = meetings.at(i);
        logger().info("Auto mode structuring meeting %ld/%ld: %s",
                      {i + 1, count, part.meeting.title});
        const AssembledTranscript transcript = NotePreparation::meetingTranscript(part);
        const QString text = transcript.formattedText(speakerName);
        const StructuringAttempt attempt = co_await StructuringAttempt::run(
            *structuring, text, transcript.duration, part.meeting.title);
        const std::optional<OpenAIStructuringService::StructuredNote> &note = attempt.note;
        std::optional<QString> location;
        std::optional<QString> title;
        if (note) {
            // A truncated structured note passes through withFullTranscript with the meeting's
            // transcript.
            const NotePreparation::PreparedNote prepared = NotePreparation::prepare(note->markdown);
            title = prepared.title;
            location = DailyNoteManager::appendStructuredNote({
                .content = note->truncated ? NotePreparation::withFullTranscript(
                                                 prepared.content, transcript, speakerName)
                                           : prepared.content,
                .title = prepared.title,
                .segments = part.segments,
                .multichannel = false,
                .tags = prepared.tags,
                .status = NotePreparation::statusText(note->truncated),
                .duration = transcript.duration,
                .meeting = part.meeting,
                .date = recordingDate,
                .speakerName = speakerName,
                .folder = saveLocation,
                .isAuto = true,
            });
        } else {
            logger().error("Auto structuring failed for '%s': %{public}s",
                           {part.meeting.title, attempt.failure});
            // Without a structured note, the meeting's segments are saved as a plain transcript.
            location = DailyNoteManager::appendFallbackTranscript({
                .segments = part.segments,
                .multichannel = false,
                .date = recordingDate,
                .speakerName = speakerName,
                .folder = saveLocation,
                .meeting = part.meeting,
                .isAuto = true,
                .duration = transcript.duration,
            });
        }
        logger().info("Auto meeting note saved: %s", {title.value_or(part.meeting.title)});
        // An empty location means this meeting's note was not written.
        everythingSaved = everythingSaved && location.has_value();
    }
    co_return everythingSaved;
}

QCoro::Task<bool> AutoModeProcessing::processTopics(QList<TopicSplitter::TopicSegment> topics,
                                                    AssembledTranscript whole,
                                                    QDateTime recordingDate, QString openAIAPIKey,
                                                    std::optional<QString> speakerName,
                                                    QString saveLocation) {
    // No topics means nothing was saved, so the audio is kept.
    if (topics.isEmpty())
        co_return false;
    // The current meeting is asked for without the recording's dates. Its title is context for
    // structuring each topic and is attached to the note.
    const std::optional<MeetingEvent> meeting = co_await m_calendarService->currentMeeting();
    if (meeting)
        logger().info("Auto mode detected active meeting: %{public}s with %ld attendees",
                      {meeting->title, meeting->attendees.size()});
    const std::optional<QString> meetingTitle =
        meeting ? std::optional(meeting->title) : std::nullopt;

    const auto structuring = m_services.structuring(openAIAPIKey);
    QList<TopicResult> results;
    const qsizetype count = topics.size();
    for (qsizetype i = 0; i < count; ++i) {
        const TopicSplitter::TopicSegment &topic = topics.at(i);
        // Each topic is structured alone, from its own segments and duration.
        const AssembledTranscript transcript{topic.segments, topic.duration, false};
        const QString text = transcript.formattedText(speakerName);
        const StructuringAttempt attempt =
            co_await StructuringAttempt::run(*structuring, text, topic.duration, meetingTitle);
        const std::optional<OpenAIStructuringService::StructuredNote> &note = attempt.note;
        TopicResult result{std::nullopt, std::nullopt, {}, transcript, topic.duration, false};
        if (note) {
            const NotePreparation::PreparedNote prepared = NotePreparation::prepare(note->markdown);
            // A title from the structured note wins over the splitter's. On failure, an empty
            // splitter title becomes absent.
            result.title = prepared.title.value_or(topic.title);
            result.structuredContent = prepared.content;
            result.tags = prepared.tags;
            result.truncated = note->truncated;
        } else {
            logger().error("Auto structuring failed for topic %ld: %{public}s",
                           {i + 1, attempt.failure});
            result.title = presentName(topic.title);
        }
        logger().info("Structured topic %ld/%ld: %s",
                      {i + 1, count, result.title.value_or(QStringLiteral("untitled"))});
        results.append(result);
    }

    // A single topic is saved as an ordinary structured or fallback note, with no session wrapper.
    if (results.size() == 1) {
        const TopicResult &r = results.first();
        std::optional<QString> location;
        if (r.structuredContent) {
            location = DailyNoteManager::appendStructuredNote({
                .content = r.truncated ? NotePreparation::withFullTranscript(
                                             *r.structuredContent, r.transcript, speakerName)
                                       : *r.structuredContent,
                .title = r.title,
                .segments = r.transcript.segments,
                .multichannel = r.transcript.multichannelLabeled,
                .tags = r.tags,
                .status = NotePreparation::statusText(r.truncated),
                .duration = r.transcript.duration,
                .meeting = meeting,
                .date = recordingDate,
                .speakerName = speakerName,
                .folder = saveLocation,
                .isAuto = true,
            });
        } else {
            location = DailyNoteManager::appendFallbackTranscript({
                .segments = r.transcript.segments,
                .multichannel = false,
                .date = recordingDate,
                .speakerName = speakerName,
                .folder = saveLocation,
                .meeting = meeting,
                .isAuto = true,
                .duration = r.transcript.duration,
            });
        }
        logger().info("Auto note saved (single topic): %s",
                      {r.title.value_or(QStringLiteral("untitled"))});
        co_return location.has_value();
    }

    // Taken from the whole transcript: the topics' line ranges may leave gaps or overlap.
    const AssembledTranscript full{whole.segments, whole.duration, false};
    // The session duration sums the topic durations: topics of 600 s and 900 s give 1500 s,
    // whatever the whole transcript's duration.
    double duration = 0;
    for (const TopicResult &r : results)
        duration += r.topicDuration;

    // Asked for before the title and tags are built. It is empty when there is too little to
    // summarize or the call fails.
    const std::optional<QString> overview = co_await sessionOverview(*structuring, results);

    QString title;
    // Title order: the meeting's title, else the first topic with a title, else "Session — " with
    // the formatted recording date.
    if (meeting) {
        title = meeting->title;
    } else {
        const auto titled = std::find_if(results.cbegin(), results.cend(),
                                         [](const TopicResult &r) { return r.title.has_value(); });
        title = titled != results.cend()
                    ? *titled->title
                    : QStringLiteral("Session — ") +
                          DateFormatting::format(recordingDate, QStringLiteral("MMM d, yyyy"));
    }

    // Tags from all topics, with duplicates removed, then sorted by QString::compare, which is
    // case-sensitive: ["b", "A", "b"] becomes ["A", "b"].
    QStringList tags;
    for (const TopicResult &r : results)
        tags += r.tags;
    tags.removeDuplicates();
    std::sort(tags.begin(), tags.end(),
              [](const QString &a, const QString &b) { return a.compare(b) < 0; });

    QString topicsText;
    bool partial = false;
    // Each topic gets a third-level heading. Structured content passes through demoteHeadings
    // beneath it, while a failed topic shows its plain transcript. Any truncated or unstructured
    // topic marks the whole session partial.
    for (const TopicResult &r : results) {
        topicsText += QStringLiteral("### Topic: ") +
                      r.title.value_or(QStringLiteral("Untitled Topic")) + QLatin1Char('\n') +
                      (r.structuredContent ? DailyNoteManager::demoteHeadings(*r.structuredContent)
                                           : r.transcript.formattedText(speakerName)) +
                      QStringLiteral("\n\n");
        partial = partial || r.truncated || !r.structuredContent;
    }

    // Trimming drops the blank lines after the last topic; the speaker count comes from the whole
    // transcript.
    const std::optional<QString> location = DailyNoteManager::appendMultiTopicSession({
        .title = title,
        .sessionSummary = overview,
        .topicsMarkdown = topicsText.trimmed(),
        .fullTranscript = full.formattedText(speakerName),
        .duration = duration,
        .speakerCount = speakerCount(full.segments),
        .tags = tags,
        .meeting = meeting,
        .date = recordingDate,
        .folder = saveLocation,
        .truncated = partial,
    });
    logger().info("Auto session note saved (%ld topics): %s", {results.size(), title});
    co_return location.has_value();
}

QCoro::Task<std::optional<QString>>
AutoModeProcessing::sessionOverview(OpenAIStructuringService &structuring,
                                    const QList<TopicResult> &results) {
    // Only topics that were structured, and for which summaryText finds a summary, contribute.
    QStringList summaries;
    for (const TopicResult &r : results) {
        if (!r.structuredContent)
            continue;
        if (const std::optional<QString> summary =
                DailyNoteManager::summaryText(*r.structuredContent))
            summaries.append(*summary);
    }
    // Fewer than two summaries leave the session without an overview.
    if (summaries.size() < 2)
        co_return std::nullopt;
    std::exception_ptr failure;
    try {
        co_return co_await structuring.generateSessionOverview(summaries);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed overview is logged, and the session is saved without one.
    logger().error("Session summary generation failed: %{public}s", {ErrorText::of(failure)});
    co_return std::nullopt;
}
