/*
 * Merges adjacent segments of one speaker: the texts are joined with a space, the first start is
 * kept and the last end taken. Speakers 1, 1, 2, 1 give three segments.
 */
#include "TranscriptSegment.h"

QList<TranscriptSegment>
TranscriptSegment::mergeConsecutiveSpeakers(const QList<TranscriptSegment> &segments) {
    QList<TranscriptSegment> merged;
    for (const TranscriptSegment &segment : segments) {
        if (!merged.isEmpty() && merged.last().speaker == segment.speaker) {
            TranscriptSegment &run = merged.last();
            run.text += QLatin1Char(' ') + segment.text;
            run.endTime = segment.endTime;
        } else {
            merged.append(segment);
        }
    }
    return merged;
}
