#pragma once

#include "AudioCaptureBackend.h"

#include <QByteArray>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

// A sound server in memory. Tests push audio into a running recording as the server's
// thread would, end it as a vanished device would, and make starts fail or wait.
class FakeAudioCaptureBackend final : public AudioCaptureBackend {
  public:
    std::optional<AudioFormat> sourceFormat(AudioSourceKind source) override;
    std::unique_ptr<AudioRecording> startRecording(AudioSourceKind source,
                                                   const AudioFormat &format,
                                                   AudioRecordingCallbacks callbacks) override;

    void setSourceFormat(AudioSourceKind source, std::optional<AudioFormat> format);
    void failNextStart(AudioSourceKind source, const QString &reason);
    // Starts of `source` wait until releaseStarts().
    void holdStarts(AudioSourceKind source);
    void releaseStarts();

    bool isRecording(AudioSourceKind source) const;
    int startCount(AudioSourceKind source) const;
    // Recordings of `source` that were started and have ended since.
    int endedRecordingCount(AudioSourceKind source) const;
    std::optional<AudioFormat> requestedFormat(AudioSourceKind source) const;
    // False when nothing records the source.
    bool deliver(AudioSourceKind source, const QByteArray &bytes);
    void endRecording(AudioSourceKind source, const QString &reason);

  private:
    class Recording;
    struct Source {
        std::optional<AudioFormat> format = AudioFormat{48000, 2, AudioSampleType::Float32};
        std::optional<QString> failure;
        bool isHeld = false;
        int startCount = 0;
        int endedRecordingCount = 0;
        std::optional<AudioFormat> requested;
        std::optional<AudioRecordingCallbacks> callbacks;
        int recordingId = 0;
    };

    Source &source(AudioSourceKind kind) { return m_sources[kind]; }
    void finishRecording(AudioSourceKind kind, int recordingId);

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::map<AudioSourceKind, Source> m_sources;
    int m_nextRecordingId = 1;
};

inline const AudioSourceKind mic = AudioSourceKind::DefaultInput;
inline const AudioSourceKind monitor = AudioSourceKind::DefaultOutputMonitor;
