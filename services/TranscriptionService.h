#pragma once

#include "AssembledTranscript.h"

#include <QString>

#include <qcoro/qcorotask.h>

// A transcription back end: a recorded WAV file in, a speaker-labelled transcript out.
class TranscriptionService {
  public:
    virtual ~TranscriptionService() = default;
    virtual QCoro::Task<AssembledTranscript> transcribe(QString audioPath, int channelCount) = 0;
};
