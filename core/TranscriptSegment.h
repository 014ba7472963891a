#pragma once

#include <QList>
#include <QString>

// One stretch of speech by one speaker. Times are seconds into the audio that was
// transcribed (the silence-trimmed copy when trimming applied).
struct TranscriptSegment {
    int speaker = 0;
    QString text;
    double startTime = 0;
    double endTime = 0;

    // Joins each run of adjacent segments of one speaker into one segment.
    static QList<TranscriptSegment>
    mergeConsecutiveSpeakers(const QList<TranscriptSegment> &segments);
};
