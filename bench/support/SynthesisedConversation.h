#pragma once

#include "AudioPreprocessor.h"

#include <QString>

// Conversations made with espeak-ng and sox, not committed.
namespace SynthesisedConversation {

inline constexpr int sampleRate = 16000;

enum class Signal {
    // One sentence over and over: on the left for 20 s, on the right for the next 20 s,
    // then 20 s of digital silence.
    repeatedSentence,
    // Two voices reading different sentences over a noise floor near -66 dBFS; in every
    // minute the left talks for 25 s, the right for 25 s that overlap it by 5 s, then the
    // left once more for 5 s.
    overlappingTurns,
};

// Writes `seconds` of it as a 16 kHz stereo WAV at `path`; `folder` holds the speech.
void write(const QString &path, const QString &folder, int seconds,
           Signal signal = Signal::repeatedSentence);

// Writes `seconds` of it into `folder` and trims it there, as a job would before upload.
AudioPreprocessor::PreprocessedAudio writeTrimmed(const QString &folder, int seconds,
                                                  Signal signal = Signal::repeatedSentence);

} // namespace SynthesisedConversation
