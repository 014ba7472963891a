#pragma once

#include "AudioCaptureBackend.h"

#include <functional>
#include <memory>
#include <mutex>

class PulseConnection;

// Records from the PulseAudio server (or PipeWire's PulseAudio service). Connects when
// first needed and again after the server went away.
class PulseAudioCaptureBackend final : public AudioCaptureBackend {
  public:
    PulseAudioCaptureBackend();
    ~PulseAudioCaptureBackend() override;

    // For tests: runs on the stopping thread each time a recording has let go of its stream
    // and still holds its connection, the moment when late answers of the server may come.
    using StopHook = std::function<void(const PulseConnection &connection)>;
    void setStopHook(StopHook hook);

    std::optional<AudioFormat> sourceFormat(AudioSourceKind source) override;
    std::unique_ptr<AudioRecording> startRecording(AudioSourceKind source,
                                                   const AudioFormat &format,
                                                   AudioRecordingCallbacks callbacks) override;

  private:
    // Throws AudioBackendError when the server cannot be reached.
    std::shared_ptr<PulseConnection> connection();
    StopHook stopHook();

    std::mutex m_mutex;
    std::shared_ptr<PulseConnection> m_connection;
    StopHook m_stopHook;
};
