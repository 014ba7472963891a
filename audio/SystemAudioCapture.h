#pragma once

#include "AudioCaptureBackend.h"
#include "ChunkStream.h"

#include <QCoroTask>
#include <QList>

#include <atomic>
#include <memory>
#include <optional>

// Records what the computer plays (the default output's monitor) as 16 kHz mono 16-bit
// chunks. Its owner calls it on the main thread; the server is asked on a worker.
class SystemAudioCapture final {
  public:
    static AudioFormat requestedFormat();

    explicit SystemAudioCapture(AudioCaptureBackend &backend);
    ~SystemAudioCapture();
    SystemAudioCapture(const SystemAudioCapture &) = delete;
    SystemAudioCapture &operator=(const SystemAudioCapture &) = delete;

    ChunkStream makeAudioStream();
    ChunkStream audioStream();

    // Throws AudioCaptureError (no output to listen to) or the backend's AudioBackendError.
    QCoro::Task<void> startCapture();
    void stopCapture();

    bool isCapturing() const;

    // 32-bit float samples become 16-bit ones; any other data is copied unchanged.
    static QByteArray extractAudioData(const char *data, std::size_t byteCount,
                                       AudioSampleType sampleType);
    static qint16 int16FromFloat(float sample);

  private:
    // Shared with the audio thread for one capture.
    struct Session {
        ChunkStream::Continuation continuation;
        std::atomic<bool> endedByServer{false};
    };

    struct PendingStart;

    AudioCaptureBackend &m_backend;
    QList<std::shared_ptr<PendingStart>> m_pendingStarts; // still asking the server
    std::shared_ptr<AudioRecording> m_recording;
    std::shared_ptr<Session> m_session;
    std::optional<ChunkStream::Continuation> m_audioContinuation;
    std::optional<ChunkStream> m_audioStream;
    quint64 m_attempt = 0;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
