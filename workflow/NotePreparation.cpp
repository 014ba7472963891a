/*
 * Turns the model's markdown into note content with its tags and title, and adds the transcript
 * after a note that was cut short. Also gives the status word for a note, detects speech the
 * service returned no words for, and builds a transcript for each meeting.
 */
#include "NotePreparation.h"

#include "MarkdownPostProcessing.h"
#include "NoteStorage.h"

namespace NotePreparation {

PreparedNote prepare(const QString &markdown) {
    using namespace MarkdownPostProcessing;
    const QString content = removeEmptySections(stripTagsComment(markdown));
    // Tags are read from the markdown as received, because stripTagsComment has removed them from
    // the content. The title is read from the cleaned content.
    return {content, extractTags(markdown), NoteStorage::extractTitle(content)};
}

QString withFullTranscript(const QString &content, const AssembledTranscript &transcript,
                           const std::optional<QString> &speakerName) {
    return content + QStringLiteral("\n\n## Full Transcript\n") +
           transcript.formattedText(speakerName);
}

QString statusText(bool truncated) {
    return truncated ? QStringLiteral("partial") : QStringLiteral("complete");
}

bool speechWithoutWords(const AssembledTranscript &transcript, const Logger &log) {
    constexpr double speechWorthKeepingSeconds = 1;
    // True only with no segments and more than one second of speech heard; exactly 1.0 s returns
    // false.
    if (!transcript.segments.isEmpty() || transcript.speechHeard <= speechWorthKeepingSeconds)
        return false;
    log.error("No words in %.1fs of speech — keeping the recording", {transcript.speechHeard});
    return true;
}

AssembledTranscript meetingTranscript(const MeetingSegment &part) {
    const QList<TranscriptSegment> &segments = part.segments;
    const double span =
        segments.isEmpty() ? 0 : segments.last().endTime - segments.first().startTime;
    return {segments, span, false};
}

} // namespace NotePreparation
