#pragma once

#include "AudioCaptureBackend.h"

// A machine without a sound server: it knows no sources and refuses every recording.
class NoSoundServer final : public AudioCaptureBackend {
  public:
    std::optional<AudioFormat> sourceFormat(AudioSourceKind) override { return std::nullopt; }
    std::unique_ptr<AudioRecording> startRecording(AudioSourceKind, const AudioFormat &,
                                                   AudioRecordingCallbacks) override {
        throw AudioBackendError(QStringLiteral("no server"));
    }
};
