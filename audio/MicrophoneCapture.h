#pragma once

#include "AudioCaptureBackend.h"
#include "ChunkStream.h"

#include <atomic>
#include <memory>
#include <optional>

// Records the default input as 16 kHz mono 16-bit chunks; the sound server converts
// from the device's own format. One owner, which calls it on the main thread.
class MicrophoneCapture final {
  public:
    static constexpr double targetSampleRate = 16000;
    static constexpr unsigned targetChannels = 1;
    static AudioFormat targetFormat();

    explicit MicrophoneCapture(AudioCaptureBackend &backend);
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture &) = delete;
    MicrophoneCapture &operator=(const MicrophoneCapture &) = delete;

    ChunkStream makeAudioStream();
    ChunkStream audioStream();

    // Throws AudioCaptureError (no input device) or the backend's AudioBackendError.
    void startCapture();
    void stopCapture();

    bool isCapturing() const { return m_recording != nullptr; }
    long chunkCount() const;

  private:
    // What the audio thread shares with the main thread for one capture.
    struct Tap {
        ChunkStream::Continuation continuation;
        std::atomic<long> chunkCount{0};
        void handleBuffer(const char *data, std::size_t byteCount);
    };

    AudioCaptureBackend &m_backend;
    std::unique_ptr<AudioRecording> m_recording;
    std::optional<ChunkStream::Continuation> m_audioContinuation;
    std::optional<ChunkStream> m_audioStream;
    std::shared_ptr<Tap> m_tap = std::make_shared<Tap>();
};
