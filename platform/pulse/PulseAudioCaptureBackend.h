#pragma once

#include "AudioCaptureBackend.h"

#include <memory>
#include <mutex>

class PulseConnection;

// Records from the PulseAudio server (or PipeWire's PulseAudio service). Connects when
// first needed and again after the server went away.
class PulseAudioCaptureBackend final : public AudioCaptureBackend {
  public:
    PulseAudioCaptureBackend();
    ~PulseAudioCaptureBackend() override;

    std::optional<AudioFormat> sourceFormat(AudioSourceKind source) override;
    std::unique_ptr<AudioRecording> startRecording(AudioSourceKind source,
                                                   const AudioFormat &format,
                                                   AudioRecordingCallbacks callbacks) override;

  private:
    // Throws AudioBackendError when the server cannot be reached.
    std::shared_ptr<PulseConnection> connection();

    std::mutex m_mutex;
    std::shared_ptr<PulseConnection> m_connection;
};
