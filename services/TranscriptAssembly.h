#pragma once

#include "AssembledTranscript.h"
#include "AssemblyAIRecords.h"

// Turns a completed AssemblyAI transcript into speaker-labelled segments.
namespace TranscriptAssembly {

// Speakers numbered in the order they first speak.
QList<TranscriptSegment> assembleFromUtterances(const AssemblyAITranscriptResponse &record);

// Speakers from the channels (label 1 is speaker 0); where both channels carry the same
// speech at once, only the more confident copy is kept.
AssembledTranscript assembleMultichannel(const AssemblyAITranscriptResponse &record,
                                         double duration);

int channelIndex(const QString &label, const QList<AssemblyAIChannel> &channels);

} // namespace TranscriptAssembly
