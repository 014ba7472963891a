#pragma once

#include "TranscriptSegment.h"

#include <optional>

// A transcript as returned by transcription.
struct AssembledTranscript {
    QList<TranscriptSegment> segments; // by start time
    double duration = 0;               // seconds of the recording as captured
    bool multichannelLabeled = false;  // speakers come from the two stereo channels
    double speechHeard = 0;            // seconds the silence analysis took for speech

    // Speaker-labelled paragraphs; speaker 0 is `speakerName` (or "Me" when absent),
    // every other speaker "Them". A single-speaker transcript carries no labels.
    QString formattedText(const std::optional<QString> &speakerName) const;
};
