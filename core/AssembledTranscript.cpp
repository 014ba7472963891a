/*
 * Builds the Markdown transcript: consecutive segments of one speaker merge into a paragraph
 * joined by spaces, paragraphs are split by blank lines, and bold labels appear only when at least
 * two distinct speakers occur.
 */
#include "AssembledTranscript.h"

#include <QSet>

QString AssembledTranscript::formattedText(const std::optional<QString> &speakerName) const {
    QSet<int> speakers;
    for (const TranscriptSegment &segment : segments)
        speakers.insert(segment.speaker);
    const bool labelled = speakers.size() >= 2;

    QString result;
    std::optional<int> previousSpeaker; // any int is a speaker, even a negative one
    for (const TranscriptSegment &segment : segments) {
        // An int never equals an empty optional, so the first segment always starts a paragraph.
        if (segment.speaker == previousSpeaker) {
            result += QLatin1Char(' ') + segment.text;
        } else {
            if (!result.isEmpty())
                result += QStringLiteral("\n\n");
            if (labelled) {
                const QString label = segment.speaker == 0
                                          ? speakerName.value_or(QStringLiteral("Me"))
                                          : QStringLiteral("Them");
                result += QStringLiteral("**") + label + QStringLiteral(":** ");
            }
            result += segment.text;
        }
        previousSpeaker = segment.speaker;
    }
    return result;
}
