#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

enum class AudioSampleType { Int16, Float32 };

struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    AudioSampleType sampleType = AudioSampleType::Int16;

    int bytesPerFrame() const {
        return channelCount * (sampleType == AudioSampleType::Int16 ? 2 : 4);
    }
    bool operator==(const AudioFormat &) const = default;
};

// The two things the capture stack records: the microphone and what the computer plays.
enum class AudioSourceKind { DefaultInput, DefaultOutputMonitor };

// The sound server refused or lost a recording; message() is its reason.
class AudioBackendError final : public std::runtime_error {
  public:
    explicit AudioBackendError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString &message() const { return m_message; }

  private:
    QString m_message;
};

// A running recording. Destroying it stops it; once the destructor has returned no
// callback of the recording runs any more.
class AudioRecording {
  public:
    virtual ~AudioRecording() = default;
};

struct AudioRecordingCallbacks {
    // On the backend's audio thread, whole frames in the requested format. Must not block.
    std::function<void(const char *data, std::size_t byteCount)> onData;
    // On the backend's thread, at most once, when the recording ends without being
    // stopped (server gone, device removed).
    std::function<void(const QString &reason)> onEnded;
};

// Records sources of the sound server, converted by the server to the format asked for.
// Callable from any thread.
class AudioCaptureBackend {
  public:
    virtual ~AudioCaptureBackend() = default;

    // The source's own format; absent when there is no server or no such source.
    virtual std::optional<AudioFormat> sourceFormat(AudioSourceKind source) = 0;

    // Throws AudioBackendError when the recording cannot start.
    virtual std::unique_ptr<AudioRecording> startRecording(AudioSourceKind source,
                                                           const AudioFormat &format,
                                                           AudioRecordingCallbacks callbacks) = 0;
};
