#pragma once

#include "AudioPreprocessor.h"

#include <QString>

// A conversation made with espeak-ng and sox, not committed: speech on the left for
// 20 s, on the right for the next 20 s, then 20 s of silence, over and over.
namespace SynthesisedConversation {

inline constexpr int sampleRate = 16000;

// Writes `seconds` of it as a 16 kHz stereo WAV at `path`; `folder` holds the speech.
void write(const QString &path, const QString &folder, int seconds);

// Writes `seconds` of it into `folder` and trims it there, as a job would before upload.
AudioPreprocessor::PreprocessedAudio writeTrimmed(const QString &folder, int seconds);

} // namespace SynthesisedConversation
