#pragma once

#include "AudioCaptureBackend.h"
#include "AudioFileWriter.h"
#include "AudioMixer.h"
#include "Cancellation.h"
#include "ChunkStream.h"
#include "MicrophoneCapture.h"
#include "SystemAudioCapture.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// One capture stack: the microphone, optionally system audio through the mixer, the WAV
// file and a level stream for silence detection. Main thread.
class AudioCaptureManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    Q_PROPERTY(bool systemAudioActive READ systemAudioActive NOTIFY systemAudioActiveChanged)

  public:
    using ReadyCallback = std::function<void(int channelCount)>;

    explicit AudioCaptureManager(AudioCaptureBackend &backend, QObject *parent = nullptr);
    ~AudioCaptureManager() override;

    // The next capture copies every recorded chunk into the returned stream. A capture
    // started without preparing one feeds no level stream at all.
    ChunkStream prepareAudioStream();

    // Throws the microphone's errors (AudioCaptureError, AudioBackendError) and the
    // file's (AudioFileWriterError); system-audio failures fall back to the microphone.
    void startCapture(bool systemAudio, bool stereo, const std::optional<QString> &saveURL,
                      ReadyCallback onReady);
    void stopCapture();

    std::optional<QString> savedAudioURL() const;
    // Files stop growing at this many bytes of audio; the most a WAV header can describe
    // unless set lower.
    void setMaximumFileBytes(std::uint64_t bytes) { m_maximumFileBytes = bytes; }
    bool isCapturing() const { return m_isCapturing; }
    bool systemAudioActive() const { return m_systemAudioActive; }
    int channelCount() const { return m_channelCount; }
    long micChunksReceived() const { return m_micChunksReceived; }
    long sysChunksReceived() const { return m_sysChunksReceived; }
    long mixedChunksOutput() const { return m_mixedChunksOutput; }

  Q_SIGNALS:
    void isCapturingChanged();
    void systemAudioActiveChanged();
    // The capture stopped by itself (the microphone went away, a write failed, the file
    // is full); the recording made so far is finalised and savedAudioURL() tells where.
    void captureEndedByItself(const QString &reason);
    // The file of a finished capture did not all reach the disk: its last sync or its close
    // failed, after the stop. A power cut can take its end.
    void recordingFileFailed(const QString &reason);

  private:
    void createFileWriter(const std::optional<QString> &url, int channels);
    QCoro::Task<void> startDualCapture(bool stereo, ReadyCallback onReady);
    void rewriteFileAsMono();
    void startMicOnlyForwarding();
    void startDualForwarding();
    QCoro::Task<void> forwardMicOnly(ChunkStream stream, CancellationToken token);
    QCoro::Task<void> forwardMicToMixer(ChunkStream stream, CancellationToken token);
    QCoro::Task<void> forwardSystemToMixer(ChunkStream stream, CancellationToken token);
    QCoro::Task<void> forwardMixedOutput(ChunkStream stream, CancellationToken token);
    // The reason the file can take no more audio, when the chunk could not be written.
    std::optional<QString> recordChunk(const QByteArray &chunk);
    void stopSourcesAndDrain();
    void drainIntoRecording(const ChunkStream &stream);
    void finishFile();
    void reportWhenClosed(const QFuture<std::optional<AudioFileWriterError>> &closed);
    void endByItself(const QString &reason);
    void setCapturing(bool capturing);
    void setSystemAudioActive(bool active);

    AudioCaptureBackend &m_backend;
    MicrophoneCapture m_micCapture;
    SystemAudioCapture m_systemCapture;
    AudioMixer m_mixer;
    std::unique_ptr<AudioFileWriter> m_audioFileWriter;
    std::optional<CancellationSource> m_forwarding;
    bool m_isCapturing = false;
    bool m_systemAudioActive = false;
    std::optional<ChunkStream::Continuation> m_externalContinuation;
    bool m_captureSystemAudio = false;
    std::optional<QString> m_pendingSaveURL;
    std::optional<QString> m_savedAudioURL;
    long m_micChunksReceived = 0;
    long m_sysChunksReceived = 0;
    long m_mixedChunksOutput = 0;
    int m_channelCount = 1;
    std::uint64_t m_maximumFileBytes = AudioFileWriter::largestDataBytes;
    quint64 m_captureNumber = 0; // tells a late system-audio start that its capture is over
};
